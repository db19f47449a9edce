// Construct manager tests that need a construct kind of their own: save
// must write every construct so that it loads back into its own module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/memory.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "functions/strngfun.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"
#include "toplevel/setup.h"

namespace {

// A minimal construct kind, "defthing NAME", whose stored text names the
// construct without its module, as a kind's text may.
struct thing {
  // The record's only member, so a thing and its header share one address: ReleaseThing casts a
  // pointer to the header straight back to thing.
  constructBase header;
};

// Looked up by name on every call instead of being kept, because SetUp registers the kind anew in
// each test's engine.
constructType *ThingKind() { return FindConstructType("defthing"); }
int ThingIndex() { return FindModuleItem("defthing")->index; }

void *FindThing(const char *name) { return FindConstructInModule(name, ThingKind()); }
void *NextThing(void *c) { return NextConstructOfModuleItem(c, ThingIndex()); }
int CanDeleteThing(void *) { return 1; }
// The header lies inside the record, so what it holds must be freed before the record goes back to
// the pool. The record came from PoolGetRecord in ParseThing.
void ReleaseThing(void *c) {
  auto *t = static_cast<thing *>(c);
  FreeConstructBase(&t->header);
  PoolReturnRecord(t);
}
int UndefineThing(void *c) { return DeleteConstruct(c, ThingKind()); }

// Empties one module's list of things, then releases the list head itself. The next pointer is
// read before ReleaseThing gives the record back, and the head goes last because first is read
// from it.
void ReleaseThingHeader(void *header) {
  auto *h = static_cast<defmoduleItemHeader *>(header);
  for (constructBase *c = h->first; c != nullptr;) {
    constructBase *next = c->next;
    ReleaseThing(c);
    c = next;
  }
  ReleaseBasicModuleItem(header);
}

// Returns 1 when the name cannot be read or is not followed directly by a closing parenthesis, and
// 0 when the construct is accepted. In syntax-check mode it stops before allocating, so nothing is
// added to a module.
int ParseThing(const char *logicalName) {
  SetPPRecording(1);
  PPFlush();
  PPAppend("(defthing ");
  token t;
  symbolHashNode *name =
      ReadConstructName(logicalName, &t, "defthing", FindThing, UndefineThing, "*", true, false, true);
  if (name == nullptr || t.type != RPAREN) return 1;
  if (GetCheckSyntaxMode()) return 0;
  auto *t2 = PoolGetRecord<thing>();
  InitializeConstructBase("defthing", &t2->header, name);
  // The stored text is built from the bare name: x defined in module A is kept as "(defthing x)".
  // The save therefore has to add the module itself.
  std::string text = std::string("(defthing ") + name->contents + ")";
  // The text is 12 characters long for "(defthing x)", so 13 bytes are taken to include the
  // terminating null. The copy is handed to the construct below and is not released here.
  char *copy = static_cast<char *>(PoolGet(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  SetConstructPPText(&t2->header, copy);
  AddConstructToModule(&t2->header);
  return 0;
}

void SaveThings(const char *logicalName) { SaveConstructsGeneric(logicalName, ThingKind()); }

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine();
    InitializeEngine();
    // ThingIndex relies on this registration and ThingKind on the next one, so both must be in
    // place before a test defines or looks up a thing.
    RegisterModuleItem("defthing", AllocateBasicModuleItem, ReleaseThingHeader, nullptr, nullptr, FindThing);
    RegisterConstructType("defthing", "defthings", ParseThing, FindThing, ConstructBaseName, ConstructBasePPForm,
                          ConstructBaseModuleItem, NextThing, ConstructBaseSetNext, CanDeleteThing, UndefineThing,
                          ReleaseThing);
    RegisterSaveHook("defthing", SaveThings, 10);
    path_ = ::testing::TempDir() + "orvex_save_modules.clp";
  }
  void TearDown() override {
    // Tests that never save leave no file behind; the failed removal is then ignored.
    std::remove(path_.c_str());
    DestroyEngine(engine_);
  }
  std::string ModuleOf(const char *name) {
    defmodule *m = ConstructModuleOf(name, ThingKind());
    return m == nullptr ? "<none>" : ModuleName(m);
  }
  // A file that cannot be opened gives an empty string, which the comparison with the expected
  // text then reports. The character is held in an int so that EOF stays distinct from every byte
  // value.
  std::string FileText() {
    std::string text;
    FILE *f = std::fopen(path_.c_str(), "r");
    if (f == nullptr) return text;
    for (int c; (c = std::getc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }
  Engine *engine_ = nullptr;
  std::string path_;
};

// Kinds are found by their text wherever it is stored, the same kind each
// time, and a near name finds nothing even right after its kind was found.
TEST_F(SaveTest, ModuleItemsAreFoundByTheirText) {
  moduleItem *thingItem = FindModuleItem("defthing");
  ASSERT_NE(thingItem, nullptr);
  EXPECT_STREQ(thingItem->name, "defthing");
  struct Case {
    const char *name;
    bool known;
  };
  // "defthings" comes directly after "defthing", so an answer remembered from the previous lookup
  // or a comparison of only the first characters would be caught. "defthin" tests the opposite
  // error, a name that is too short.
  const Case cases[] = {
      {"defthing", true},  {"defrule", true},  {"defthin", false},   {"defthing", true},
      {"defthings", false}, {"deftemplate", true}, {"", false}, {"defrule", true},
  };
  for (int round = 0; round < 2; round++) {
    for (const Case &c : cases) {
      std::string copy = c.name;  // text at an address of its own
      moduleItem *item = FindModuleItem(copy.c_str());
      if (!c.known) {
        EXPECT_EQ(item, nullptr) << c.name;
        continue;
      }
      ASSERT_NE(item, nullptr) << c.name;
      EXPECT_STREQ(item->name, c.name);
      // Asks again with the item's own stored text, where the lookup above used a copy at another
      // address; both must lead to the same item.
      EXPECT_EQ(FindModuleItem(item->name), item) << c.name;
    }
  }
  EXPECT_EQ(FindModuleItem("defthing"), thingItem);
}

// Each thing lands in the module defined last before it. On loading, both modules are defined
// before the first thing, so a thing written without its module would end up in B.
TEST_F(SaveTest, ConstructsLoadBackIntoTheirOwnModules) {
  ExecuteCommandText("(defthing in-main)", false);
  ExecuteCommandText("(defmodule A (export ?ALL))", false);
  ExecuteCommandText("(defthing in-a)", false);
  ExecuteCommandText("(defmodule B (import A ?ALL))", false);
  ExecuteCommandText("(defthing in-b)", false);
  ASSERT_EQ(ModuleOf("MAIN::in-main"), "MAIN");
  ASSERT_EQ(ModuleOf("A::in-a"), "A");
  ASSERT_EQ(SaveConstructsToFile(path_.c_str()), 1);
  // Modules first, then the things module by module, each naming its module.
  EXPECT_EQ(FileText(),
            "(defmodule A\n   (export ?ALL))\n\n(defmodule B\n   (import A ?ALL))\n\n"
            "(defthing MAIN::in-main)\n(defthing A::in-a)\n(defthing B::in-b)\n");

  // Empties the engine first, so that whatever is found after the load can only have come from the
  // file.
  Clear();
  EXPECT_EQ(FindThing("MAIN::in-main"), nullptr);
  ASSERT_EQ(LoadConstructsFromFile(path_.c_str()), 1);
  EXPECT_NE(FindThing("MAIN::in-main"), nullptr);
  EXPECT_NE(FindThing("A::in-a"), nullptr);
  EXPECT_NE(FindThing("B::in-b"), nullptr);
  // Nothing landed in the last module defined by mistake.
  EXPECT_EQ(FindThing("B::in-main"), nullptr);
  // B imports ?ALL from A, yet the name B::in-a must still find nothing, since the thing belongs
  // to A.
  EXPECT_EQ(FindThing("B::in-a"), nullptr);
}

TEST_F(SaveTest, TextThatNamesItsModuleIsWrittenUnchanged) {
  ExecuteCommandText("(defmodule A)", false);
  ExecuteCommandText("(defthing x)", false);
  auto *base = static_cast<constructBase *>(FindThing("A::x"));
  ASSERT_NE(base, nullptr);
  bool copied = true;
  const char *written = SavedConstructText(base, "defthing", &copied);
  EXPECT_STREQ(written, "(defthing A::x)");
  EXPECT_TRUE(copied);
  // A text made for the caller is the caller's to give back, with its full size: 15 characters and
  // the null make 16 bytes here.
  if (copied) PoolReturn(const_cast<char *>(written), std::strlen(written) + 1);
  const char *qualified = "(defthing A::x)";
  char *text = static_cast<char *>(PoolGet(std::strlen(qualified) + 1));
  std::strcpy(text, qualified);
  SetConstructPPText(base, text);
  // The flag still holds true from the first call, so the check below also shows that this call
  // sets it to false. Comparing pointers proves that the construct's own text came back, which the
  // caller must not release.
  const char *saved = SavedConstructText(base, "defthing", &copied);
  EXPECT_FALSE(copied);
  EXPECT_EQ(saved, base->ppText);
}

}  // namespace

namespace {

void HostClear() { Clear(); }

// A clear made from inside a call would free what the rest of the call
// names; one that stands for a whole command, or that the host makes, runs.
class NestedClearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine();
    InitializeEngine();
    RegisterFunctionWithRestrictions("host-clear", 'v', AsRoutine(HostClear), "HostClear", "00");
  }
  void TearDown() override { DestroyEngine(engine_); }
  // Whether a clear ran: it takes every fact away.
  bool Cleared(const char *command) {
    ExecuteCommandText("(assert (a 1))", false);
    EXPECT_EQ(CountFacts(), 1);
    ExecuteCommandText(command, false);
    bool cleared = CountFacts() == 0;
    ExecuteCommandText("(clear)", false);
    return cleared;
  }
  Engine *engine_ = nullptr;
};

TEST_F(NestedClearTest, RunsOnlyWhenNothingEncloses) {
  // An eval that is the whole command does not count as enclosing, so a clear inside it runs.
  // Inside progn or if it is refused, whether it is called directly, through host-clear or through
  // eval.
  const struct {
    const char *command;
    bool runs;
  } cases[] = {
      {"(clear)", true},
      {"(host-clear)", true},
      {"(eval \"(clear)\")", true},
      {"(eval \"(host-clear)\")", true},
      {"(progn (clear) 1)", false},
      {"(progn (host-clear) 1)", false},
      {"(progn (eval \"(clear)\") 1)", false},
      {"(eval \"(progn (clear) 1)\")", false},
      {"(if TRUE then (clear))", false},
  };
  for (const auto &c : cases) EXPECT_EQ(Cleared(c.command), c.runs) << c.command;
}

TEST_F(NestedClearTest, TheHostMayClearBetweenCommands) {
  ExecuteCommandText("(assert (a 1))", false);
  Clear();
  EXPECT_EQ(CountFacts(), 0);
  ExecuteCommandText("(assert (a 1))", false);
  DATA_VALUE result;
  // The two calls report success differently: 0 is expected from CallFunctionByName and 1 from
  // EvalString below.
  EXPECT_EQ(CallFunctionByName("clear", "", &result), 0);
  EXPECT_EQ(CountFacts(), 0);
  ExecuteCommandText("(assert (a 1))", false);
  EXPECT_EQ(EvalString("(clear)", &result), 1);
  EXPECT_EQ(CountFacts(), 0);
}

} // namespace
