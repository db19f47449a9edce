// The expression parser: call syntax and its messages, restriction checks,
// the sequence-expansion rewrite and its run-time expansion, action groups,
// constant argument lists and the recorded pretty-print text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/scanner.h"
#include "core/values.h"
#include "eval_fixture.h"

namespace {

using evaltest::EvalFixture;

class ParserTest : public EvalFixture {
protected:
  // Parses and expects failure with exactly the given message.
  void ExpectParseError(const char *text, const std::string &message) {
    // The comparison below is exact, so messages left by earlier checks have to go first.
    evaltest::capturedErrors.clear();
    expr *parsed = Parse(text);
    EXPECT_EQ(parsed, nullptr) << text;
    // In the expected case there is nothing to free and parsed is null; the call matters when a
    // parse wrongly succeeds, so that the tree isn't leaked.
    FreeExpression(parsed);
    EXPECT_EQ(Errors(), message) << text;
  }
};

// The syntax messages in this table start with a line break, while the argument checks tested
// further down do not. Since the comparison is exact, the leading "\n" is part of each
// expectation. Faults inside nested calls have to surface as a null result for the whole outer
// expression.
TEST_F(ParserTest, CallSyntaxErrors) {
  struct Case {
    const char *text;
    const char *message;
  };
  const Case cases[] = {
      {"(f)", "\n[EXPRNPSR3] Missing function declaration for f.\n"},
      {"(count-args (g 1))", "\n[EXPRNPSR3] Missing function declaration for g.\n"},
      {"(1 2)", "\n[EXPRNPSR1] A function name must be a symbol\n"},
      {"(count-args ~)", "\n[EXPRNPSR2] Expected a constant, variable, or expression.\n"},
      {"(count-args a", "\n[EXPRNPSR2] Expected a constant, variable, or expression.\n"},
      {"(count-args ?)", "\n[EXPRNPSR2] Expected a constant, variable, or expression.\n"},
      {"(m::f)", "\n[MODULDEF1] Illegal use of the module specifier.\n"},
      {"abc", "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for function calls.\n"},
  };
  for (const Case &c : cases)
    ExpectParseError(c.text, c.message);
}

TEST_F(ParserTest, ArgumentKindsBecomeNodes) {
  // One argument of each kind goes through the parser in a single call. The $?*h* argument alone
  // causes the outer expansion-call wrapper and its own expand$ call; the other arguments stay
  // plain nodes.
  expr *parsed = Parse("(count-args sym \"str\" 3 4.5 [inst] ?v $?m ?*g* $?*h* (count-args))");
  ASSERT_NE(parsed, nullptr);
  // Recognition is off, so $?m reads as ?m; the multifield global is always expanded.
  EXPECT_EQ(Render(parsed),
            "((expansion-call) (count-args sym \"str\" 3 f4.500000 [inst] ?v ?m ?*g* (expand$ ?*h*) (count-args)))");
  FreeExpression(parsed);
}

TEST_F(ParserTest, RestrictionCountsAreCheckedStatically) {
  ExpectParseError("(+ 1)", "[ARGACCES4] Function + expected at least 2 argument(s)\n");
  ExpectParseError("(one-arg)", "[ARGACCES4] Function one-arg expected exactly 1 argument(s)\n");
  ExpectParseError("(one-arg a b)", "[ARGACCES4] Function one-arg expected exactly 1 argument(s)\n");

  // The failures above left text behind, which would spoil the check for no messages at the end.
  evaltest::capturedErrors.clear();
  // The setter returns the previous setting, so the 1 here also shows that static checking starts
  // switched on.
  EXPECT_EQ(SetStaticConstraintChecking(0), 1);
  EXPECT_EQ(GetStaticConstraintChecking(), 0);
  // These calls break a count or a type rule, yet they parse unchanged once checking is off.
  for (const char *text : {"(+ 1)", "(+ 1 abc)", "(one-arg)"}) {
    expr *unchecked = Parse(text);
    ASSERT_NE(unchecked, nullptr) << text;
    EXPECT_EQ(Render(unchecked), text);
    FreeExpression(unchecked);
  }
  EXPECT_EQ(Errors(), "");
}

// A static check can reject only what is already certain at parse time: the type of a literal, or
// the declared return type of a nested call. Variables and calls that may return any type are let
// through. Argument numbers in the messages count from 1.
TEST_F(ParserTest, RestrictionTypesAreCheckedStatically) {
  struct Case {
    const char *text;
    bool accepted;
    const char *message;
  };
  const Case cases[] = {
      {"(+ 1 2.5 3)", true, ""},
      {"(+ 1 ?x)", true, ""},           // a variable may hold anything
      {"(+ 1 (count-args))", true, ""}, // u may return a number
      {"(+ 1 (+ 2 3))", true, ""},
      {"(+ 1 abc)", false, "[ARGACCES5] Function + expected argument #2 to be of type integer or float\n"},
      {"(+ \"s\" 1)", false, "[ARGACCES5] Function + expected argument #1 to be of type integer or float\n"},
      {"(+ 1 (sym))", false, "[ARGACCES5] Function + expected argument #2 to be of type integer or float\n"},
      {"(+ 1 (mf))", false, "[ARGACCES5] Function + expected argument #2 to be of type integer or float\n"},
      {"(mf-only (mf))", true, ""},
      {"(mf-only ?x)", true, ""},
      {"(mf-only abc)", false, "[ARGACCES5] Function mf-only expected argument #1 to be of type multifield\n"},
  };
  for (const Case &c : cases) {
    evaltest::capturedErrors.clear();
    expr *parsed = Parse(c.text);
    EXPECT_EQ(parsed != nullptr, c.accepted) << c.text;
    EXPECT_EQ(Errors(), c.message) << c.text;
    FreeExpression(parsed);
  }
}

// A restriction string is read as minimum count, maximum count, default letter, then one letter
// per position. With "*4iu" there is no minimum, at most 4 arguments, position 1 takes anything
// and the rest fall back to i, so "abc def" fails at its second argument. With "0*w*i" position 1
// falls back to w, position 2 must be an integer, and position 3 is past the listed letters and
// uses w again.
TEST_F(ParserTest, RestrictionStringShapes) {
  struct Case {
    const char *restrictions;
    const char *arguments; // call arguments for a stand-in "r" call
    bool accepted;
  };
  const Case cases[] =
      {
          {"*4iu", "abc", true},      // argument 1 takes any value
          {"*4iu", "abc def", false}, // the others are integers
          {"*4iu", "abc 1 2 3", true}, {"*4iu", "abc 1 2 3 4", false},
          {"23*kii", "a 1", true},     {"23*kii", "1 1", false},
          {"23*kii", "a 1 b", false},  {"x9", "a b c", true}, // a malformed count means no check
          {"1", "a b c", true},        {"**", "a 1 \"s\"", true},
          {"0*w*i", "a 1 b", true}, // "*" at a position is the default letter
          {"0*w*i", "1", false},
      };
  for (const Case &c : cases) {
    // This node lives on the stack and only borrows the parsed arguments, so it is never passed to
    // FreeExpression; freeing parsed releases the chain.
    expr call{FCALL, LookupFunction("count-args"), nullptr, nullptr};
    // The arguments are parsed under count-args, which accepts all of these lists, so the verdict
    // comes from the restriction string alone.
    std::string text = "(count-args " + std::string(c.arguments) + ")";
    expr *parsed = Parse(text.c_str());
    ASSERT_NE(parsed, nullptr) << text;
    call.argList = parsed->argList;
    EXPECT_EQ(CheckExpressionAgainstRestrictions(&call, c.restrictions, "r") == 1, c.accepted)
        << c.restrictions << " " << c.arguments;
    FreeExpression(parsed);
  }
}

TEST_F(ParserTest, SequenceExpansionRewrite) {
  // Without recognition the $ is dropped and no wrapper is added, so $?x is passed on as one
  // ordinary argument.
  expr *off = Parse("(count-args a $?x b)");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(Render(off), "(count-args a ?x b)");
  FreeExpression(off);

  // Zero is the previous setting, which confirms that recognition starts switched off.
  EXPECT_EQ(SetSequenceOperatorRecognition(1), 0);
  EXPECT_EQ(GetSequenceOperatorRecognition(), 1);
  expr *on = Parse("(count-args a $?x b $?y)");
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(Render(on), "((expansion-call) (count-args a (expand$ ?x) b (expand$ ?y)))");
  FreeExpression(on);

  // The call holding the operator is wrapped, not the calls around it.  The
  // enclosing call's rewrite walks the inner call again and adds a second
  // (harmless) wrapper: each wrapper expands its call's arguments in turn.
  expr *nested = Parse("(count-args a (count-args $?x))");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(Render(nested), "(count-args a ((expansion-call) ((expansion-call) (count-args (expand$ ?x)))))");
  FreeExpression(nested);

  // The call is not checked statically: its count is known only at run time.
  expr *unchecked = Parse("(one-arg $?x $?y)");
  ASSERT_NE(unchecked, nullptr);
  FreeExpression(unchecked);

  ExpectParseError("(progn $?x)", "[EXPRNPSR4] $ Sequence operator not a valid argument for progn.\n");
  // The refusal also has to come through when progn is itself an argument of a call that does
  // allow the operator.
  ExpectParseError("(count-args (progn a $?x))", "[EXPRNPSR4] $ Sequence operator not a valid argument for progn.\n");
}

// Binds ?x to (a b c), ?e to the empty multifield and ?s to a symbol.
int LookupTestVariable(symbolHashNode *name, DATA_VALUE *result) {
  // Returning 1 means that result has been filled in. Returning 0 means the name is unbound;
  // result is left untouched and the evaluator reports the error.
  std::string text = name->contents;
  if (text == "s") {
    result->type = SYMBOL;
    result->value = InternSymbol("single");
    return 1;
  }
  if (text != "x" && text != "e")
    return 0;
  // The segment is ephemeral, so nothing in this function or in the tests frees it.
  multifield *segment = NewEphemeralMultifield(3);
  const char *names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    SetMFType(segment, i, SYMBOL);
    SetMFValue(segment, i, InternSymbol(names[i]));
  }
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  // The bounds are inclusive, so the length is end - begin + 1: 2 - 0 + 1 gives 3 fields for x,
  // and -1 - 0 + 1 gives 0 for e. Both names use the same kind of segment, which shows that the
  // bounds, not the storage size, decide what is expanded.
  result->end = (text == "x") ? 2 : -1;
  return 1;
}

class ExpansionTest : public ParserTest {
protected:
  void SetUp() override {
    // The base set-up runs first, so that the recognition flag and the lookup hook are applied on
    // top of a prepared engine.
    ParserTest::SetUp();
    SetSequenceOperatorRecognition(1);
    CurrentEngine().evaluation.lookupVariable = LookupTestVariable;
  }
  DATA_VALUE Run(const char *text) {
    DATA_VALUE result;
    expr *parsed = Parse(text);
    // An ASSERT macro can't be used here because it returns without a value, and this function has
    // a result type.
    EXPECT_NE(parsed, nullptr) << text;
    EvaluateExpression(parsed, &result);
    // The tree is gone before the result is examined, so callers should look only at results that
    // don't live in it, such as the integers and symbols used below.
    FreeExpression(parsed);
    return result;
  }
};

// Every field of a multifield counts as a separate argument: 1, then a, b and c, then 2 make 5.
// The empty $?e adds none, so (count-args $?e) sees 0. In the nested row the inner call yields the
// single value 3, which counts once beside the three outer fields and gives 4.
TEST_F(ExpansionTest, FieldsAreSplicedIntoTheCall) {
  struct Case {
    const char *text;
    int count;
  };
  const Case cases[] = {
      {"(count-args 1 $?x 2)", 5},
      {"(count-args $?x $?x)", 6},
      {"(count-args 1 $?e 2)", 2},
      {"(count-args $?e)", 0},
      {"(count-args (count-args $?x) $?x)", 4},
  };
  for (const Case &c : cases) {
    DATA_VALUE result = Run(c.text);
    ASSERT_EQ(result.type, INTEGER) << c.text;
    EXPECT_EQ(ValueToInteger(result.value), c.count) << c.text;
    EXPECT_FALSE(GetEvaluationError()) << c.text;
  }
}

TEST_F(ExpansionTest, ExpandedCountIsChecked) {
  // Parsing lets this through, and the rule of exactly one argument is applied once $?x has become
  // three. The call then yields FALSE with the error flag set.
  DATA_VALUE result = Run("(one-arg $?x)");
  EXPECT_EQ(result.value, FalseSymbol());
  EXPECT_TRUE(GetEvaluationError());
  EXPECT_EQ(Errors(), "[ARGACCES4] Function one-arg expected exactly 1 argument(s)\n");

  // The error and halt flags outlast the failed evaluation, so both are cleared before the next
  // run; otherwise the later check of the error flag would see the old failure.
  SetEvaluationError(0);
  SetHaltExecution(0);
  // The empty $?e disappears and leaves only q, so the count is 1 and the call runs.
  result = Run("(one-arg $?e q)");
  EXPECT_EQ(ValueToInteger(result.value), 1);
  EXPECT_FALSE(GetEvaluationError());
}

TEST_F(ExpansionTest, NonMultifieldExpansionFailsTheCall) {
  // The name s is bound to a plain symbol, so expand$ has no fields to splice. The entire call
  // fails, although its other arguments 1 and 2 are fine.
  DATA_VALUE result = Run("(count-args 1 $?s 2)");
  EXPECT_EQ(Errors(), "[ARGACCES5] Function expand$ expected argument #1 to be of type multifield\n");
  EXPECT_EQ(result.value, FalseSymbol());
  EXPECT_TRUE(GetEvaluationError());

  SetEvaluationError(0);
  SetHaltExecution(0);
  evaltest::capturedErrors.clear();
  // LookupTestVariable knows no such name and returns 0, so the message is about the variable and
  // not about the argument type.
  result = Run("(count-args 1 $?unbound)");
  EXPECT_EQ(Errors(), "[EVALUATN1] Variable unbound is unbound\n");
  EXPECT_TRUE(GetEvaluationError());
}

// Only the address of this variable is used, as a non-null handle for the one known deffunction.
int deffunctionRecord = 0;
// Shows whether the body was reached, which a FALSE result alone could not tell.
int deffunctionRuns = 0;
void *FindDeffunctionDf(const char *name) { return std::strcmp(name, "df") == 0 ? &deffunctionRecord : nullptr; }
// The stand-in deffunction takes exactly one argument.
int CheckDfCount(void *, int count) {
  if (count == 1)
    return 1;
  // Reporting and refusing go together: the message is written here, and the 0 tells the caller
  // not to run the body.
  ReportArgumentCount("df", EXACTLY, 1);
  return 0;
}
int RunDf(void *, DATA_VALUE *result) {
  ++deffunctionRuns;
  result->type = SYMBOL;
  result->value = TrueSymbol();
  return 1;
}

TEST_F(ExpansionTest, DeffunctionCallCountsAreChecked) {
  // Three pieces have to be in place before parsing: the PCALL entity that evaluates such nodes
  // through RunDf, the lookup that lets the parser recognise df, and the check that judges its
  // argument count.
  entityRecord pcall{};
  pcall.name = "PCALL";
  pcall.flags = PCALL;
  pcall.evaluateFunction = RunDf;
  RegisterEntityType(&pcall, PCALL);
  CurrentEngine().evaluation.lookupDeffunction = FindDeffunctionDf;
  CurrentEngine().evaluation.checkDeffunctionCall = CheckDfCount;

  // Both arguments are plain symbols, so the count of 2 is already certain and the parser itself
  // refuses the call.
  ExpectParseError("(df a b)", "[ARGACCES4] Function df expected exactly 1 argument(s)\n");
  expr *single = Parse("(df a)");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->type, PCALL);
  FreeExpression(single);

  // With $? the count is known only once the fields are spliced in.
  deffunctionRuns = 0;
  evaltest::capturedErrors.clear();
  DATA_VALUE result = Run("(df $?x)");
  // The three fields of $?x are counted before the body starts, so a refused call has no side
  // effects.
  EXPECT_EQ(deffunctionRuns, 0);
  EXPECT_EQ(result.value, FalseSymbol());
  EXPECT_TRUE(GetEvaluationError());
  EXPECT_EQ(Errors(), "[ARGACCES4] Function df expected exactly 1 argument(s)\n");

  SetEvaluationError(0);
  SetHaltExecution(0);
  // Here $?e adds nothing, z is the single argument, and the body runs once.
  result = Run("(df $?e z)");
  EXPECT_EQ(deffunctionRuns, 1);
  EXPECT_EQ(result.value, TrueSymbol());
}

TEST_F(ExpansionTest, ExpandOutsideAnArgumentListFails) {
  // The call is built by hand because the parser would put it inside an expansion-call wrapper.
  // Its variable x is bound to a proper multifield, so the failure is due to where expand$ is
  // evaluated and not to its argument.
  expr *call = NewExpression(FCALL, LookupFunction("expand$"));
  call->argList = NewExpression(SF_VARIABLE, InternSymbol("x"));
  DATA_VALUE result;
  EXPECT_EQ(EvaluateExpression(call, &result), 1);
  EXPECT_EQ(result.value, FalseSymbol());
  EXPECT_EQ(Errors(), "[MISCFUN1] expand$ must be used in the argument list of a function call.\n");
  FreeExpression(call);
}

TEST_F(ParserTest, PrettyPrintHasNoBlankBeforeClosingParenthesis) {
  // Recording has to be on before the text is parsed, and the flush drops anything recorded
  // earlier that would come before it.
  SetPPRecording(1);
  PPFlush();
  expr *parsed = Parse("( count-args   a  (count-args   b ) )");
  ASSERT_NE(parsed, nullptr);
  EXPECT_STREQ(PPText(), "(count-args a (count-args b))");
  // The buffer grows from one parse to the next, so it is emptied to let the second comparison
  // start from nothing.
  PPFlush();
  expr *empty = Parse("(count-args )");
  EXPECT_STREQ(PPText(), "(count-args)");
  SetPPRecording(0);
  FreeExpression(parsed);
  FreeExpression(empty);
}

// The -1 is neither setting of the flag, so a later 0 proves that the parser really ran.
int contextSeenByParser = -1;
// Takes its reading before parsing any argument, then leaves the real work to ParseArguments, so
// that the call still gives a normal tree.
expr *RecordingParser(expr *top, const char *logicalName) {
  contextSeenByParser = CurrentEngine().expressionParser.returnContext;
  return ParseArguments(top, logicalName);
}

TEST_F(ParserTest, SpecialParserRunsInACleanContext) {
  ASSERT_TRUE(SetFunctionParser("count-args", RecordingParser));
  // Both flags are set to 1 so that clearing them for the special parser and restoring them
  // afterwards are visible as two separate steps.
  CurrentEngine().expressionParser.returnContext = 1;
  CurrentEngine().expressionParser.breakContext = 1;
  expr *parsed = Parse("(count-args a b)");
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(contextSeenByParser, 0);
  EXPECT_EQ(CurrentEngine().expressionParser.returnContext, 1);
  EXPECT_EQ(CurrentEngine().expressionParser.breakContext, 1);
  // A null list means the saved context was taken off again and nothing stays behind for the next
  // call.
  EXPECT_EQ(CurrentEngine().expressionParser.svContexts, nullptr);
  EXPECT_EQ(Render(parsed), "(count-args a b)");
  FreeExpression(parsed);

  // A failing argument still restores the context.
  ExpectParseError("(count-args (f))", "\n[EXPRNPSR3] Missing function declaration for f.\n");
  EXPECT_EQ(CurrentEngine().expressionParser.returnContext, 1);
}

int genericMarker = 0;
// Claims a name that also belongs to a registered function, which forces the parser to choose
// between the two.
void *FindGenericCount(const char *name) { return std::strcmp(name, "count-args") == 0 ? &genericMarker : nullptr; }

TEST_F(ParserTest, GenericFunctionTakesCallsOfItsName) {
  CurrentEngine().evaluation.lookupGeneric = FindGenericCount;
  expr *parsed = Parse("(count-args a)");
  ASSERT_NE(parsed, nullptr);
  // The generic wins over the registered function of the same name, and the node carries the
  // generic's handle as its value.
  EXPECT_EQ(parsed->type, GCALL);
  EXPECT_EQ(parsed->value, FindGenericCount("count-args"));
  FreeExpression(parsed);
}

TEST_F(ParserTest, ActionGroups) {
  OpenStringSource("group", "a (count-args 1) ?v then x", 0);
  token theToken;
  // The third argument makes the group read its own first token. The end word "then" closes the
  // group and is left in theToken, while x stays unread in the source.
  expr *group = ParseActionGroup("group", &theToken, true, "then", false);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(Render(group), "(progn a (count-args 1) ?v)");
  EXPECT_EQ(theToken.type, SYMBOL);
  FreeExpression(group);
  CloseStringSource("group");

  // Without an end word the group stops at a token that is not an action,
  // which stays with the caller; a name already read starts the first call.
  OpenStringSource("group", "1) b)", 0);
  theToken.type = SYMBOL;
  theToken.value = InternSymbol("count-args");
  // Reading starts from the token supplied above, and the final true says that its opening
  // parenthesis has already gone by. So count-args takes 1 up to the first closing parenthesis, b
  // becomes the second action, and the next closing parenthesis ends the group.
  group = ParseActionGroup("group", &theToken, false, nullptr, true);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(Render(group), "(progn (count-args 1) b)");
  EXPECT_EQ(theToken.type, RPAREN);
  FreeExpression(group);
  CloseStringSource("group");

  OpenStringSource("group", "a (f) b", 0);
  EXPECT_EQ(ParseActionGroup("group", &theToken, true, nullptr, false), nullptr);
  // After a failure the token is set to UNKNOWN_VALUE, so the caller doesn't take a leftover token
  // for the one that ended the group.
  EXPECT_EQ(theToken.type, UNKNOWN_VALUE);
  CloseStringSource("group");
}

TEST_F(ParserTest, ConstantArguments) {
  // Starting from -1 shows that the flag is also written on success, not only on failure.
  int errorFlag = -1;
  expr *arguments = ParseConstantArguments("a \"b c\" 1 2.5 [i]", &errorFlag);
  EXPECT_EQ(errorFlag, 0);
  EXPECT_EQ(Render(arguments), "a \"b c\" 1 f2.500000 [i]");
  FreeExpression(arguments);

  // Some rows begin with a valid constant, such as "a (b". The result is still null, so no partial
  // list is handed back when a later token is refused.
  const char *rejected[] = {"a (b", "?x", "$?y", "a ) b", "~"};
  for (const char *text : rejected) {
    evaltest::capturedErrors.clear();
    EXPECT_EQ(ParseConstantArguments(text, &errorFlag), nullptr) << text;
    EXPECT_EQ(errorFlag, 1) << text;
    EXPECT_EQ(Errors(), "[EXPRNPSR7] Only constant arguments allowed for external function call.\n") << text;
  }

  // The source name is free again after every call.
  EXPECT_EQ(ParseConstantArguments("", &errorFlag), nullptr);
  EXPECT_EQ(errorFlag, 0);
  // Taking the source name that the function uses itself makes its own open fail, which is how the
  // read error is reached.
  ASSERT_TRUE(OpenStringSource("***FNXARGS***", "x", 0));
  evaltest::capturedErrors.clear();
  EXPECT_EQ(ParseConstantArguments("a", &errorFlag), nullptr);
  EXPECT_EQ(errorFlag, 1);
  EXPECT_EQ(Errors(), "[EXPRNPSR6] Cannot read arguments for external call.\n");
  CloseStringSource("***FNXARGS***");
}

} // namespace
