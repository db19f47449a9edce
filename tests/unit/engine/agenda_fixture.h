// Shared fixture of the agenda and run-loop tests: a started engine, rules
// and partial matches built by hand on stand-in entities whose short form
// is "e-" and the time tag, and helpers that read an agenda back as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/crstrtgy.h"
#include "engine/engine.h"
#include "engine/ruledef.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "rules/network.h"
#include "toplevel/commline.h"
#include "toplevel/moduldef.h"
#include "toplevel/setup.h"

namespace agendatest {

inline void ShortPrint(const char *logicalName, void *value) {
  std::string text = "e-" + std::to_string(static_cast<patternEntity *>(value)->timeTag);
  RouterPrint(logicalName, text.c_str());
}
inline void Protect(void *value) { static_cast<patternEntity *>(value)->busyCount++; }
inline void Unprotect(void *value) { static_cast<patternEntity *>(value)->busyCount--; }

}  // namespace agendatest

class AgendaTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    if (FindModuleItem("defrule") == nullptr) {
      RegisterModuleItem("defrule", AllocateDefruleModule, FreeDefruleModule, nullptr, nullptr, nullptr);
      ownsItem_ = true;
    }
    entityKind_.base.shortPrintFunction = agendatest::ShortPrint;
    entityKind_.incrementBasisCount = agendatest::Protect;
    entityKind_.decrementBasisCount = agendatest::Unprotect;
    Capture(WTRACE);
    Capture(WDISPLAY);
    Capture(WDIALOG);
    Capture(WERROR);
    EnableRouter(WTRACE);
  }

  void TearDown() override {
    RemoveAllActivations();
    ClearFocusStack();
    for (partialMatch *m : matches_) PoolReturn(m, MatchBytes(m->bindCount));
    for (alphaMatch *a : alphas_) PoolReturnRecord(a);
    for (patternEntity *e : entities_) PoolReturnRecord(e);
    for (defrule *r : rules_) {
      if (r->actions != nullptr) FreeExpression(r->actions);
      if (r->dynamicSalience != nullptr) FreeExpression(r->dynamicSalience);
      PoolReturnRecord(r);
    }
    CaptureTest::TearDown();
  }

  // A module with the given name (MAIN exists already).
  defmodule *Module(const char *name) {
    defmodule *module = LookupModule(name);
    if (module != nullptr) return module;
    std::string text = std::string("(defmodule ") + name + ")";
    ExecuteCommandText(text.c_str(), false);
    module = LookupModule(name);
    EXPECT_NE(module, nullptr) << Captured(WERROR);
    return module;
  }

  // A rule disjunct of the module; actions is call text or empty.
  defrule *Rule(const char *name, int salience = 0, unsigned complexity = 0, const char *module = "MAIN",
                const char *actions = "") {
    auto *rule = PoolGetRecord<defrule>();
    *rule = defrule{};
    rule->header.name = InternSymbol(name);
    defmodule *owner = Module(module);
    int index = FindModuleItem("defrule")->index;
    rule->header.moduleItem = ItemHeaderOf(owner, index);
    rule->salience = salience;
    rule->complexity = complexity & 0x7FF;
    if (actions[0] != '\0') {
      // Actions are a body: return is allowed in them.
      ExpressionParserData &parser = CurrentEngine().expressionParser;
      int savedReturn = parser.returnContext;
      parser.returnContext = 1;
      OpenStringSource("rule-actions", actions, 0);
      rule->actions = ParseCallFromStart("rule-actions");
      CloseStringSource("rule-actions");
      parser.returnContext = savedReturn;
      EXPECT_NE(rule->actions, nullptr) << Captured(WERROR);
    }
    rules_.push_back(rule);
    return rule;
  }

  // A partial match over entities with these time tags (-1: an empty
  // "not" bind) with an activation slot.
  partialMatch *Match(const std::vector<long> &timeTags) {
    auto *m = static_cast<partialMatch *>(PoolGetZeroed(MatchBytes(timeTags.size())));
    m->isBeta = 1;
    m->hasActivationSlot = 1;
    m->bindCount = static_cast<unsigned>(timeTags.size()) & 0x1FF;
    for (size_t i = 0; i < timeTags.size(); i++) {
      auto *bind = PoolGetRecord<alphaMatch>();
      *bind = alphaMatch{nullptr, nullptr, nullptr};
      if (timeTags[i] >= 0) bind->entity = Entity(timeTags[i]);
      m->binds[i].theMatch = bind;
      alphas_.push_back(bind);
    }
    m->binds[m->bindCount].theValue = nullptr;
    matches_.push_back(m);
    return m;
  }

  // Room for the binds and the activation slot, and for at least 7 binds.
  static size_t MatchBytes(size_t binds) {
    return sizeof(partialMatch) + sizeof(genericMatch) * (binds < 8 ? 8 : binds + 1);
  }

  patternEntity *Entity(long timeTag) {
    for (patternEntity *e : entities_) {
      if (e->timeTag == timeTag) return e;
    }
    auto *e = PoolGetRecord<patternEntity>();
    *e = patternEntity{&entityKind_, nullptr, 0, timeTag};
    entities_.push_back(e);
    return e;
  }

  activation *Activate(defrule *rule, const std::vector<long> &timeTags) {
    partialMatch *m = Match(timeTags);
    MakeActivation(rule, m);
    return Slot(m);
  }

  // The agenda of a module as "rule:binds" items separated by blanks.
  std::string Agenda(const char *module = "MAIN") {
    std::string out;
    for (activation *a = GetDefruleModule(LookupModule(module))->agenda; a != nullptr; a = a->next) {
      if (!out.empty()) out += ' ';
      out += a->rule->header.name->contents;
    }
    return out;
  }

  static activation *Slot(partialMatch *m) { return static_cast<activation *>(m->binds[m->bindCount].theValue); }

  std::string Evaluate(const char *text) {
    DATA_VALUE result;
    OpenStringSource("test-call", text, 0);
    expr *call = ParseCallFromStart("test-call");
    CloseStringSource("test-call");
    if (call == nullptr) return "<parse error>";
    EvaluateExpression(call, &result);
    FreeExpression(call);
    if (result.type == SYMBOL) return ValueToString(result.value);
    if (result.type == INTEGER) return std::to_string(ValueToInteger(result.value));
    return "<other>";
  }

  patternEntityRecord entityKind_{};
  std::vector<defrule *> rules_;
  std::vector<partialMatch *> matches_;
  std::vector<alphaMatch *> alphas_;
  std::vector<patternEntity *> entities_;
  bool ownsItem_ = false;
};
