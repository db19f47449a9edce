// Shared pieces of the tests that run two engines side by side on random
// rule bases and compare them: deterministic random numbers, one router
// that collects what either engine prints, and the agenda and fact list
// written as text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "facts/factmngr.h"
#include "rules/network.h"
#include "toplevel/moduldef.h"

namespace enginepair {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  unsigned Below(unsigned n) {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<unsigned>(z % n);
  }
  bool Percent(unsigned p) { return Below(100) < p; }
  std::string Digit(unsigned n) { return std::to_string(Below(n)); }
  template <typename T> const T &Pick(const std::vector<T> &items) {
    return items[Below(static_cast<unsigned>(items.size()))];
  }

 private:
  uint64_t state_;
};

// Everything printed, and the errors and warnings among it.
inline std::string &Sink() {
  static std::string text;
  return text;
}
inline std::string &Errors() {
  static std::string text;
  return text;
}

inline int TapQuery(const char *name) {
  static const char *const names[] = {STDOUT_NAME, "t", WTRACE, WDISPLAY, WDIALOG, WWARNING, WERROR, WORVEX};
  if (name == nullptr) return 0;
  for (const char *n : names) {
    if (std::strcmp(name, n) == 0) return 1;
  }
  return 0;
}

inline int TapPrint(const char *name, const char *text) {
  Sink() += text;
  if (std::strcmp(name, WERROR) == 0 || std::strcmp(name, WWARNING) == 0) Errors() += text;
  return 1;
}

// Each activation of the MAIN agenda as its rule and the fact indexes of
// its binds ("-" for a not or exists bind, which has no fact).
inline std::string AgendaText() {
  std::string text;
  for (activation *a = GetDefruleModule(LookupModule("MAIN"))->agenda; a != nullptr; a = a->next) {
    text += a->rule->header.name->contents;
    text += ":";
    for (unsigned i = 0; i < a->basis->bindCount; i++) {
      alphaMatch *m = a->basis->binds[i].theMatch;
      patternEntity *entity = m == nullptr ? nullptr : m->entity;
      text += entity == nullptr ? std::string("-") : std::to_string(reinterpret_cast<fact *>(entity)->factIndex);
      text += ",";
    }
    text += " ";
  }
  return text;
}

// The indexes of the facts in the fact list.
inline std::string FactsText() {
  std::string text;
  for (fact *f = NextFactAfter(nullptr); f != nullptr; f = NextFactAfter(f)) text += std::to_string(f->factIndex) + " ";
  return text;
}

// The agenda and the fact list of each of the two engines; the second is
// left current.
struct PairState {
  std::string agendas[2];
  std::string facts[2];
};
inline PairState ReadBoth(Engine *const engines[2]) {
  PairState state;
  for (int e = 0; e < 2; e++) {
    SetCurrentEngine(engines[e]);
    state.agendas[e] = AgendaText();
    state.facts[e] = FactsText();
  }
  return state;
}

// Where a comparison failed: the step, its command, and up to `window`
// commands before it.
inline std::string StepTrail(int step, const std::string &command, const std::vector<std::string> &history,
                             size_t window) {
  std::string text = "step " + std::to_string(step) + ": " + command + "\nafter";
  for (size_t i = history.size() > window ? history.size() - window : 0; i + 1 < history.size(); i++) {
    text += "\n  " + history[i];
  }
  return text;
}

}  // namespace enginepair
