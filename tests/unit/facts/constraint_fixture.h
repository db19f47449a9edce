// Shared fixture of the constraint tests: a fully started engine, "werror"
// captured, and helpers that build records and parse attribute text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "facts/constrnt.h"
#include "facts/cstrnutl.h"
#include "toplevel/setup.h"

// Starts an engine for a test, turns werror into text the test can read, and supplies builders and
// printers for constraint records. Fresh, and Only through it, enter new records in owned_;
// TearDown releases what is there before the base class teardown runs. The expression builders
// return loose nodes, which SetRange, SetCardinality and AddValue link straight into a record
// without copying, so a node may go into one list only. In the other direction, Render, Pairs and
// Types turn a record into short strings, which lets a test compare a whole list in one line.
class ConstraintTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(WERROR);
    // Tests compare Errors() with complete strings, so the buffer has to be empty when the body
    // starts.
    ClearCaptured();
  }
  void TearDown() override {
    // A record the test has already released must not be in this list, or it would be released
    // twice.
    for (CONSTRAINT_RECORD *r : owned_)
      ReleaseConstraint(r);
    CaptureTest::TearDown();
  }

  // Records made here are released at the end of the test.
  CONSTRAINT_RECORD *Own(CONSTRAINT_RECORD *r) {
    owned_.push_back(r);
    return r;
  }
  CONSTRAINT_RECORD *Fresh() { return Own(NewConstraint()); }
  // A record that allows only the given types (no allowsAny).
  CONSTRAINT_RECORD *Only(std::initializer_list<int> types) {
    // Starts from a fresh record, so the range, the cardinality and the single-field flag keep
    // their open defaults.
    CONSTRAINT_RECORD *r = Fresh();
    r->allowsAny = 0;
    for (int t : types) {
      switch (t) {
      case SYMBOL:
        r->allowsSymbol = 1;
        break;
      case STRING:
        r->allowsString = 1;
        break;
      case INTEGER:
        r->allowsInteger = 1;
        break;
      case FLOAT:
        r->allowsFloat = 1;
        break;
      case INSTANCE_NAME:
        r->allowsInstanceName = 1;
        break;
      default:
        // An unsupported type fails the test, but the loop goes on and the caller still gets a
        // record.
        ADD_FAILURE() << "type " << t;
        break;
      }
    }
    return r;
  }
  // Replaces a pair list (range or cardinality) by the given bounds.
  static void SetPairs(expr **minimum, expr **maximum, std::vector<std::pair<expr *, expr *>> pairs) {
    // The old nodes go first, as the record's pointers are about to be overwritten.
    FreeExpression(*minimum);
    FreeExpression(*maximum);
    *minimum = nullptr;
    *maximum = nullptr;
    // Both tails move in step, so the n-th minimum belongs to the n-th maximum: {1,3} {5,7}
    // becomes the lists 1 5 and 3 7. An empty vector leaves both lists null.
    expr **minimumTail = minimum;
    expr **maximumTail = maximum;
    for (auto &[low, high] : pairs) {
      *minimumTail = low;
      minimumTail = &low->nextArg;
      *maximumTail = high;
      maximumTail = &high->nextArg;
    }
  }
  static void SetRange(CONSTRAINT_RECORD *r, std::vector<std::pair<expr *, expr *>> pairs) {
    SetPairs(&r->rangeMin, &r->rangeMax, std::move(pairs));
  }
  static void SetCardinality(CONSTRAINT_RECORD *r, std::vector<std::pair<expr *, expr *>> pairs) {
    SetPairs(&r->cardinalityMin, &r->cardinalityMax, std::move(pairs));
  }
  static void AddValue(CONSTRAINT_RECORD *r, expr *value) {
    // Walks to the null link at the end, so values keep the order of the calls and an empty list
    // needs no special case.
    expr **tail = &r->allowedValues;
    while (*tail != nullptr)
      tail = &(*tail)->nextArg;
    *tail = value;
  }

  static expr *Int(int32_t n) { return NewExpression(INTEGER, InternInteger(n)); }
  static expr *Flt(double d) { return NewExpression(FLOAT, InternFloat(d)); }
  static expr *Sym(const char *s) { return NewExpression(SYMBOL, InternSymbol(s)); }
  // Strings are interned like symbols; the node type alone tells "red" from red.
  static expr *Str(const char *s) { return NewExpression(STRING, InternSymbol(s)); }
  static expr *PosInf() { return NewExpression(SYMBOL, PositiveInfinitySymbol()); }
  static expr *NegInf() { return NewExpression(SYMBOL, NegativeInfinitySymbol()); }

  // "1 5.5 +oo" style rendering of a constant list.
  static std::string Render(const expr *list) {
    std::string out;
    for (; list != nullptr; list = list->nextArg) {
      if (!out.empty())
        out += ' ';
      switch (list->type) {
      case INTEGER:
        out += std::to_string(ValueToInteger(list->value));
        break;
      case FLOAT:
        // std::to_string writes six decimals, so 5.5 comes out as f5.500000 and cannot be mistaken
        // for an integer.
        out += "f" + std::to_string(ValueToDouble(list->value));
        break;
      case STRING:
        out += "\"" + std::string(ValueToString(list->value)) + "\"";
        break;
      case SF_VARIABLE:
        out += "?" + std::string(ValueToString(list->value));
        break;
      default:
        // Reads the value as text, which is how the infinity symbols come out as +oo and -oo.
        out += ValueToString(list->value);
        break;
      }
    }
    return out;
  }
  // Range or cardinality pairs as "[a,b] [c,d]".
  static std::string Pairs(const expr *minimum, const expr *maximum) {
    std::string out;
    // Stops at the end of the shorter list, so surplus bounds on one side are not shown.
    for (; minimum != nullptr && maximum != nullptr; minimum = minimum->nextArg, maximum = maximum->nextArg) {
      if (!out.empty())
        out += ' ';
      expr low = *minimum;
      expr high = *maximum;
      // The copies are cut off from their lists; otherwise Render would print the remaining bounds
      // too, and the record itself must not be changed.
      low.nextArg = high.nextArg = nullptr;
      out += "[" + Render(&low) + "," + Render(&high) + "]";
    }
    return out;
  }
  // The allowed types as a compact word: any, sym, str, flt, int, inn, ina,
  // ext, fct, void, mf; "" when nothing.
  static std::string Types(const CONSTRAINT_RECORD *r) {
    // The order of the words is fixed by the calls below, so Only({INTEGER, FLOAT}) reads "flt
    // int".
    std::string out;
    auto add = [&out](bool on, const char *word) {
      if (!on)
        return;
      if (!out.empty())
        out += ' ';
      out += word;
    };
    add(r->allowsAny, "any");
    add(r->allowsSymbol, "sym");
    add(r->allowsString, "str");
    add(r->allowsFloat, "flt");
    add(r->allowsInteger, "int");
    add(r->allowsInstanceName, "inn");
    add(r->allowsInstanceAddress, "ina");
    add(r->allowsExternalAddress, "ext");
    add(r->allowsFactAddress, "fct");
    add(r->allowsVoid, "void");
    add(r->allowsMultifield, "mf");
    return out;
  }

  std::string Errors() { return Captured(WERROR); }

  std::vector<CONSTRAINT_RECORD *> owned_;
};
