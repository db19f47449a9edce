// The function registry: registration, lookup through the hash index,
// parsers and flags, restriction strings and count checks.
#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "core/capture_router.h"
#include "core/constant.h"
#include "core/engine.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

// These two routines serve only as distinct addresses, so that a test can tell which registration
// it has found.
void FirstRoutine() {}
void SecondRoutine() {}

class RegistryTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // Error output is captured in every test, so a test can also compare it with the empty string
    // to show that nothing was reported.
    Capture(WERROR);
  }
};

// The string "2*n" asks for at least two numbers. The remaining checks pin the defaults of a new
// record: no special parser, no profile data, and both flags set to 1.
TEST_F(RegistryTest, RegistrationFillsTheRecord) {
  ASSERT_EQ(RegisterFunctionWithRestrictions("probe-fn", 'n', AsRoutine(FirstRoutine), "FirstRoutine", "2*n"), 1);
  FunctionDefinition *f = LookupFunction("probe-fn");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->callName->contents, "probe-fn");
  // The registry keeps its own reference to the name, so the symbol can't disappear while the
  // record still points to it.
  EXPECT_GE(f->callName->count, 1);
  EXPECT_STREQ(f->implementationName, "FirstRoutine");
  EXPECT_EQ(f->returnType, 'n');
  EXPECT_EQ(f->function, AsRoutine(FirstRoutine));
  EXPECT_EQ(f->parser, nullptr);
  EXPECT_STREQ(f->restrictions, "2*n");
  EXPECT_EQ(f->overloadable, 1);
  EXPECT_EQ(f->sequenceExpansionAllowed, 1);
  EXPECT_EQ(f->profileData, nullptr);
  // New records go to the front of the list, so the latest registration is the head.
  EXPECT_EQ(FunctionListHead(), f);
}

TEST_F(RegistryTest, OnlyKnownReturnLettersAreAccepted) {
  for (char letter : std::string("abcdfijklmnosuvwx")) {
    std::string name = std::string("letter-") + letter;
    EXPECT_EQ(RegisterFunction(name.c_str(), letter, AsRoutine(FirstRoutine), "FirstRoutine"), 1) << letter;
  }
  // Several of these letters, such as e, g and q, have a meaning in restriction strings, but that
  // doesn't make them return types.
  for (char letter : std::string("eghpqryzA*")) {
    std::string name = std::string("bad-letter-") + letter;
    EXPECT_EQ(RegisterFunction(name.c_str(), letter, AsRoutine(FirstRoutine), "FirstRoutine"), 0) << letter;
    // The function lookup comes first, so the symbol check after it also shows that looking up a
    // missing function leaves no symbol behind.
    EXPECT_EQ(LookupFunction(name.c_str()), nullptr);
    EXPECT_EQ(LookupSymbol(name.c_str()), nullptr) << "a refused registration must not intern the name";
  }
  // A refused letter is signalled by the 0 result alone, without an error message.
  EXPECT_EQ(Captured(WERROR), "");
}

// Registering a name twice keeps both records. The newer one hides the older in lookups and comes
// before it in the list, and each unregister call removes only the newest, so the first routine
// becomes visible again before the name disappears.
TEST_F(RegistryTest, NewestRegistrationWinsAndUnregisterUncoversTheOlder) {
  ASSERT_EQ(RegisterFunction("twice", 'v', AsRoutine(FirstRoutine), "FirstRoutine"), 1);
  ASSERT_EQ(RegisterFunction("twice", 'v', AsRoutine(SecondRoutine), "SecondRoutine"), 1);
  ASSERT_NE(LookupFunction("twice"), nullptr);
  EXPECT_EQ(LookupFunction("twice")->function, AsRoutine(SecondRoutine));
  EXPECT_EQ(FunctionListHead()->function, AsRoutine(SecondRoutine));
  EXPECT_EQ(FunctionListHead()->next->function, AsRoutine(FirstRoutine));

  EXPECT_EQ(UnregisterFunction("twice"), 1);
  ASSERT_NE(LookupFunction("twice"), nullptr);
  EXPECT_EQ(LookupFunction("twice")->function, AsRoutine(FirstRoutine));
  EXPECT_EQ(FunctionListHead(), LookupFunction("twice"));
  EXPECT_EQ(UnregisterFunction("twice"), 1);
  EXPECT_EQ(LookupFunction("twice"), nullptr);
  // With no record left the call returns 0, the same answer as for a name that was never
  // registered.
  EXPECT_EQ(UnregisterFunction("twice"), 0);
  EXPECT_EQ(UnregisterFunction("never-registered"), 0);
}

TEST_F(RegistryTest, LookupOfAnUnknownNameCreatesNoSymbol) {
  EXPECT_EQ(LookupFunction("no-such-function-here"), nullptr);
  // LookupSymbol finds a symbol without creating it, so null here means the function lookup only
  // searched the symbol table and added nothing.
  EXPECT_EQ(LookupSymbol("no-such-function-here"), nullptr);
  // A symbol that exists but names no function.
  InternSymbol("just-a-symbol");
  // Finding the symbol is only the first step; the name must also have a function record.
  EXPECT_EQ(LookupFunction("just-a-symbol"), nullptr);
}

TEST_F(RegistryTest, ManyFunctionsShareBucketsAndAreAllFound) {
  // The large number of names is meant to put several records into one bucket, so that a lookup
  // has to compare names and not simply take the first entry.
  for (int i = 0; i < 300; i++) {
    std::string name = "fn-" + std::to_string(i);
    ASSERT_EQ(RegisterFunction(name.c_str(), 'v', AsRoutine(FirstRoutine), "FirstRoutine"), 1);
  }
  for (int i = 0; i < 300; i++) {
    std::string name = "fn-" + std::to_string(i);
    FunctionDefinition *f = LookupFunction(name.c_str());
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(std::string(f->callName->contents), name);
  }
  // Removing some leaves the rest of their buckets intact.
  for (int i = 0; i < 300; i += 3)
    ASSERT_EQ(UnregisterFunction(("fn-" + std::to_string(i)).c_str()), 1);
  // The multiples of 3 from 0 to 297 were removed, so 100 lookups must miss and 200 must still
  // succeed. A removal that cut a bucket's chain would lose some of the survivors.
  for (int i = 0; i < 300; i++) {
    std::string name = "fn-" + std::to_string(i);
    EXPECT_EQ(LookupFunction(name.c_str()) == nullptr, i % 3 == 0) << name;
  }
}

TEST_F(RegistryTest, LookupByTheInternedNameAgreesWithLookupByText) {
  for (int i = 0; i < 120; i++)
    ASSERT_EQ(RegisterFunction(("named-" + std::to_string(i)).c_str(), 'v', AsRoutine(FirstRoutine), "FirstRoutine"), 1);
  // A second record for one of the names makes both lookups choose between duplicates, and they
  // have to choose the same one.
  ASSERT_EQ(RegisterFunction("named-7", 'v', AsRoutine(SecondRoutine), "SecondRoutine"), 1);
  for (int i = 0; i < 120; i++) {
    std::string name = "named-" + std::to_string(i);
    FunctionDefinition *byText = LookupFunction(name.c_str());
    ASSERT_NE(byText, nullptr) << name;
    EXPECT_EQ(LookupFunctionNamed(LookupSymbol(name.c_str())), byText) << name;
  }
  EXPECT_EQ(LookupFunctionNamed(LookupSymbol("named-7"))->function, AsRoutine(SecondRoutine));
  // An interned name without a function gives null, and so does a null name, so callers may pass
  // on the result of LookupSymbol unchecked.
  EXPECT_EQ(LookupFunctionNamed(InternSymbol("named-but-no-function")), nullptr);
  EXPECT_EQ(LookupFunctionNamed(nullptr), nullptr);
  ASSERT_EQ(UnregisterFunction("named-7"), 1);
  // Removing the newer record has to take effect in the lookup by symbol as well, which then finds
  // the older one again.
  EXPECT_EQ(LookupFunctionNamed(LookupSymbol("named-7"))->function, AsRoutine(FirstRoutine));
}

TEST_F(RegistryTest, RowsAreRegisteredInOrder) {
  const FunctionRow rows[] = {
      {.name = "row-a",
       .returns = 'i',
       .routine = AsRoutine(FirstRoutine),
       .impl = "FirstRoutine",
       .restrictions = "00"},
      {.name = "row-b", .returns = 'w', .routine = AsRoutine(SecondRoutine), .impl = "SecondRoutine"},
  };
  // Rows are registered from first to last and each goes to the front of the list, so row-b ends
  // up as the head with row-a behind it.
  RegisterFunctionRows(rows);
  ASSERT_NE(LookupFunction("row-a"), nullptr);
  ASSERT_NE(LookupFunction("row-b"), nullptr);
  EXPECT_STREQ(LookupFunction("row-a")->restrictions, "00");
  // The row for row-b leaves out the restrictions member, which makes it null, and the record then
  // has no restriction string.
  EXPECT_EQ(LookupFunction("row-b")->restrictions, nullptr);
  EXPECT_EQ(FunctionListHead(), LookupFunction("row-b"));
  EXPECT_EQ(FunctionListHead()->next, LookupFunction("row-a"));
}

TEST_F(RegistryTest, RestrictionStringIsKeptOnlyWhenItStartsWithTwoCounts) {
  struct Case {
    const char *restrictions;
    bool kept;
  };
  // The first two characters must each be a digit or "*", and nothing after them is required. "1"
  // is too short, and "x1" and "1x" each have a letter where a count belongs. Such a string is
  // dropped, but the registration itself still succeeds.
  const Case cases[] = {{"2*n", true}, {"*4iu", true}, {"00", true},  {"**", true},  {"23*kii", true},
                        {"1", false},  {"", false},    {"x1", false}, {"1x", false}, {nullptr, false}};
  int i = 0;
  for (const Case &c : cases) {
    // Each row gets its own name, since a shared one would leave all the earlier records in the
    // registry hidden behind the newest.
    std::string name = "restricted-" + std::to_string(i++);
    SCOPED_TRACE(c.restrictions ? c.restrictions : "(null)");
    ASSERT_EQ(
        RegisterFunctionWithRestrictions(name.c_str(), 'u', AsRoutine(FirstRoutine), "FirstRoutine", c.restrictions),
        1);
    const char *stored = LookupFunction(name.c_str())->restrictions;
    if (c.kept) {
      EXPECT_STREQ(stored, c.restrictions);
    } else {
      EXPECT_EQ(stored, nullptr);
    }
  }
}

TEST_F(RegistryTest, ArgumentRestrictionGivesTheLetterForEachPosition) {
  struct Case {
    const char *restrictions;
    int position;
    int letter;
  };
  // The letter for position p is at index p + 2 of the string, after two counts and the default.
  // In "23*kii" position 2 is index 4, an i. Position 4 lies past the end and falls back to the
  // default at index 2, where "*" stands for u. A "*" at the position itself also falls back to
  // the default, as position 2 of "22*s*" shows. In "00" there is no default at all, which also
  // gives u.
  const Case cases[] = {
      {"23*kii", 1, 'k'}, {"23*kii", 2, 'i'}, {"23*kii", 3, 'i'}, {"23*kii", 4, 'u'}, {"23*kii", 9, 'u'},
      {"*4iu", 1, 'u'},   {"*4iu", 2, 'i'},   {"*4iu", 4, 'i'},   {"11w", 1, 'w'},    {"2*n", 7, 'n'},
      {"00", 1, 'u'},     {"1", 1, 'u'},      {nullptr, 1, 'u'},  {"22*s*", 2, 'u'},  {"22*s*", 1, 's'},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string name = "positions-" + std::to_string(i++);
    // The string "1" is not stored by the registration, so its row ends up in the same case as the
    // null one.
    RegisterFunctionWithRestrictions(name.c_str(), 'u', AsRoutine(FirstRoutine), "FirstRoutine", c.restrictions);
    SCOPED_TRACE(std::string(c.restrictions ? c.restrictions : "(null)") + " position " + std::to_string(c.position));
    EXPECT_EQ(ArgumentRestriction(LookupFunction(name.c_str()), c.position), c.letter);
  }
  // A null function record is accepted and treated as unrestricted.
  EXPECT_EQ(ArgumentRestriction(nullptr, 1), 'u');
}

// This is a plain TEST without the fixture, because the wording depends on the letter alone. Some
// letters share a text, such as d with f and i with l. The letter b is a valid return type but has
// no wording as a restriction, so it gets the same text as "*".
TEST(RestrictionWords, LettersHaveTheirWords) {
  struct Case {
    int letter;
    const char *words;
  };
  const Case cases[] = {{'a', "external address"},
                        {'d', "float"},
                        {'f', "float"},
                        {'e', "instance address, instance name, or symbol"},
                        {'g', "integer, float, or symbol"},
                        {'h', "instance address, instance name, fact address, integer, or symbol"},
                        {'i', "integer"},
                        {'l', "integer"},
                        {'j', "symbol, string, or instance name"},
                        {'k', "symbol or string"},
                        {'m', "multifield"},
                        {'n', "integer or float"},
                        {'o', "instance name"},
                        {'p', "instance name or symbol"},
                        {'q', "multifield, symbol, or string"},
                        {'s', "string"},
                        {'u', "non-void return value"},
                        {'w', "symbol"},
                        {'x', "instance address"},
                        {'y', "fact-address"},
                        {'z', "fact-address, integer, or symbol"},
                        {'b', "unknown argument type"},
                        {'*', "unknown argument type"}};
  for (const Case &c : cases)
    EXPECT_STREQ(RestrictionTypeName(c.letter), c.words) << static_cast<char>(c.letter);
}

// Returns the tree it was given; the tests here only compare its address and never parse with it.
expr *DummyParser(expr *top, const char *) { return top; }

TEST_F(RegistryTest, ParsersAndFlagsApplyOnlyToRegisteredFunctions) {
  RegisterFunctionWithRestrictions("parsed", 'u', AsRoutine(FirstRoutine), "FirstRoutine", "11w");
  FunctionDefinition *f = LookupFunction("parsed");
  // Adding a parser also changes the record: the stored "11w" is dropped and the function stops
  // being overloadable. Anyone who wants either of them has to set it again afterwards.
  EXPECT_EQ(SetFunctionParser("parsed", DummyParser), 1);
  EXPECT_EQ(f->parser, DummyParser);
  EXPECT_EQ(f->restrictions, nullptr);
  EXPECT_EQ(f->overloadable, 0);
  EXPECT_EQ(ClearFunctionParser("parsed"), 1);
  EXPECT_EQ(f->parser, nullptr);

  // The first flag is for sequence expansion and the second for overloading. Any non-zero value is
  // stored as 1, so 7 reads back as 1.
  EXPECT_EQ(SetFunctionFlags("parsed", 0, 7), 1);
  EXPECT_EQ(f->sequenceExpansionAllowed, 0);
  EXPECT_EQ(f->overloadable, 1);
  EXPECT_EQ(Captured(WERROR), "");

  struct Case {
    int result;
    const char *message;
  };
  // The calls run while the table is being filled, and a braced list is evaluated from left to
  // right. The messages therefore arrive in row order, and the joined text below can be compared
  // in one step.
  const Case cases[] = {
      {SetFunctionParser("missing", DummyParser), "Function parsers can only be added for existing functions.\n"},
      {ClearFunctionParser("missing"), "Function parsers can only be removed from existing functions.\n"},
      {SetFunctionFlags("missing", 1, 1),
       "Only existing functions can be marked as using sequence expansion arguments/overloadable or not.\n"},
  };
  std::string expected;
  for (const Case &c : cases) {
    EXPECT_EQ(c.result, 0);
    expected += c.message;
  }
  EXPECT_EQ(Captured(WERROR), expected);
}

TEST_F(RegistryTest, InstalledListReplacesTheIndexAndIsNotFreedByTeardown) {
  RegisterFunction("before-image", 'v', AsRoutine(FirstRoutine), "FirstRoutine");
  symbolHashNode *nameA = InternSymbol("image-a");
  symbolHashNode *nameB = InternSymbol("image-b");
  // The records below are filled in by hand and bypass the registration call, so the reference
  // that each record holds on its name has to be taken here.
  RetainSymbol(nameA);
  RetainSymbol(nameB);
  // Declared before first, whose next member needs its address. The list order is first, then
  // second.
  FunctionDefinition second{nameB, "SecondRoutine", 'v',    AsRoutine(SecondRoutine), nullptr, nullptr, 1, 1,
                            1,     nullptr,         nullptr};
  FunctionDefinition first{nameA, "FirstRoutine", 'v',    AsRoutine(FirstRoutine), nullptr, nullptr, 1, 1,
                           0,     &second,        nullptr};
  InstallFunctionList(&first);
  EXPECT_EQ(FunctionListHead(), &first);
  EXPECT_EQ(LookupFunction("image-a"), &first);
  EXPECT_EQ(LookupFunction("image-b"), &second);
  // Installing a list rebuilds the index from that list alone, so a function registered before it
  // can no longer be found.
  EXPECT_EQ(LookupFunction("before-image"), nullptr);
  // The fixture's teardown destroys the engine with these stack records
  // installed; they must be left alone.
}

// A remembered lookup gives what a fresh lookup would after every kind of
// change to the registry.
TEST_F(RegistryTest, RememberedLookupFollowsEveryRegistryChange) {
  FunctionMemo memo;
  // The lambda captures the memo by reference, so each call starts from what the previous one
  // remembered. A copy would begin empty every time and hide a stale answer.
  auto remembered = [&memo] { return LookupFunctionMemo("memo-fn", memo); };
  // The miss comes first on purpose: a remembered "not found" has to be given up once the function
  // is registered.
  EXPECT_EQ(remembered(), nullptr);
  ASSERT_EQ(RegisterFunction("memo-fn", 'v', AsRoutine(FirstRoutine), "FirstRoutine"), 1);
  ASSERT_NE(remembered(), nullptr);
  EXPECT_EQ(remembered()->function, AsRoutine(FirstRoutine));
  ASSERT_EQ(RegisterFunction("memo-fn", 'v', AsRoutine(SecondRoutine), "SecondRoutine"), 1);
  EXPECT_EQ(remembered()->function, AsRoutine(SecondRoutine));
  ASSERT_EQ(UnregisterFunction("memo-fn"), 1);
  // The memo last held the record that was just removed, so it has to search again and must not
  // return that pointer.
  EXPECT_EQ(remembered()->function, AsRoutine(FirstRoutine));
  EXPECT_EQ(remembered(), LookupFunction("memo-fn"));

  symbolHashNode *name = InternSymbol("memo-fn");
  RetainSymbol(name);
  FunctionDefinition installed{name, "SecondRoutine", 'v', AsRoutine(SecondRoutine), nullptr, nullptr, 1, 1,
                               0,    nullptr,         nullptr};
  InstallFunctionList(&installed);
  EXPECT_EQ(remembered(), &installed);
  // The installed record is a stack object, so removing it has to unlink it without freeing its
  // storage. The memo still knows its address and must answer null.
  ASSERT_EQ(UnregisterFunction("memo-fn"), 1);
  EXPECT_EQ(remembered(), nullptr);
}

TEST_F(RegistryTest, CountIsCheckedAgainstTheRestrictionString) {
  struct Case {
    const char *restrictions;
    int count;
    const char *message; // null when the count is acceptable
  };
  // A digit is an inclusive limit and "*" means no limit on that side. When minimum and maximum
  // are equal, as in "11w", the message says "exactly"; otherwise it names the limit that was
  // broken. For "23*kii" a count of 4 is above 3 and a count of 1 is below 2. A null string
  // accepts any count.
  const Case cases[] = {
      {nullptr, 99, nullptr},
      {"2*n", 2, nullptr},
      {"2*n", 50, nullptr},
      {"2*n", 1, "[ARGACCES4] Function check-me expected at least 2 argument(s)\n"},
      {"11w", 0, "[ARGACCES4] Function check-me expected exactly 1 argument(s)\n"},
      {"11w", 2, "[ARGACCES4] Function check-me expected exactly 1 argument(s)\n"},
      {"*1i", 0, nullptr},
      {"*1i", 2, "[ARGACCES4] Function check-me expected no more than 1 argument(s)\n"},
      {"23*kii", 4, "[ARGACCES4] Function check-me expected no more than 3 argument(s)\n"},
      {"23*kii", 1, "[ARGACCES4] Function check-me expected at least 2 argument(s)\n"},
      {"**", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.restrictions ? c.restrictions : "(null)") + " count " + std::to_string(c.count));
    // Text and flags left by one row would change the next row's result, so both are reset before
    // every check.
    ClearCaptured();
    SetEvaluationError(0);
    SetHaltExecution(0);
    int result = CheckCountAgainstRestrictions("check-me", c.restrictions, c.count);
    EXPECT_EQ(result, c.message ? 0 : 1);
    EXPECT_EQ(Captured(WERROR), c.message ? c.message : "");
    EXPECT_EQ(GetEvaluationError(), c.message ? 1 : 0);
    // A wrong count sets the evaluation error but doesn't ask execution to halt, so a caller that
    // wants to stop has to test the result or the error flag.
    EXPECT_EQ(GetHaltExecution(), 0);
  }
}

} // namespace
