// I/O functions: printout, read, readline, open, close, remove, rename and
// format, run from call text in a fresh engine; files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "functions/library_fixture.h"

namespace {

// Runs calls as text through the fixture's Eval and compares the print form of the value, the text
// sent to "werror" and the evaluation-error flag. The format cases are a table fed to one
// parameterized test, while the other functions have tests of their own, because their results
// depend on earlier calls. Captured text builds up within a test, so a test calls ClearCaptured
// before it checks a new message. Input comes from the prepared "stdin" text or from files in a
// folder made for each test and deleted after it.
const char *const kIllegalPrintout = "[IOFUN1] Illegal logical name used for printout function.\n";

// A row with two fields expects silence, since CallCase defaults to no error text and a clear
// flag. Argument numbers count the logical name and the format string, so the first value to
// convert is #3, and "%d" with two values is told to expect exactly 3.
const CallCase kFormatCases[] = {
    {"(format nil \"%d-%5.2f%n\" 3 2.5)", "\"3- 2.50\n\""},
    {"(format nil \"%d\" (+ 2.9 0))", "\"2\""},
    {"(format nil \"%d\" (- 0 2.9))", "\"-2\""},
    {"(format nil \"%c%c\" 65 \"bc\")", "\"Ab\""},
    {"(format nil \"%s|%x|%o|%u|%%|%e\" abc 255 8 7 1)", "\"abc|ff|10|7|%|1.000000e+00\""},
    {"(format nil \"%-4d|%04d|%+d\" 7 7 7)", "\"7   |0007|+7\""},
    {"(format nil \"%g %f\" 0.5 2)", "\"0.5 2.000000\""},
    {"(format nil \"%s\" [inst])", "\"inst\""},
    {"(format nil \"a%tb%rc%vd\")", "\"a\tb\rc\vd\""},
    // Without a conversion character the collected text is copied, the "%"
    // dropped.
    {"(format nil \"%5%d\" 7)", "\"57\""},
    {"(format nil \"100%\")", "\"100\""},
    // Width and length letters that would read unpassed arguments are not
    // handed to the C library.
    {"(format nil \"%*d|%hd|%lld|%Lf\" 5 6 7 1.5)", "\"5|6|7|1.500000\""},
    {"(format nil \"%d\" 1 2)", "\"\"", "[ARGACCES4] Function format expected exactly 3 argument(s)\n", true},
    {"(format nil \"x\" 1)", "\"\"", "[ARGACCES4] Function format expected exactly 2 argument(s)\n", true},
    {"(format nil \"%d\" abc)", "\"\"", "[ARGACCES5] Function format expected argument #3 to be of type integer or float\n",
     true},
    {"(format nil \"%c\" 1.5)", "\"\"",
     "[ARGACCES5] Function format expected argument #3 to be of type symbol, string, or integer\n", true},
    {"(format nil \"%s\" 1)", "\"\"", "[ARGACCES5] Function format expected argument #3 to be of type symbol or string\n",
     true},
    {"(format foo \"x\")", "\"\"", "[ROUTER1] Logical name foo was not recognized by any routers\n"},
    {"(format (create$) \"x\")", "\"\"", "[IOFUN1] Illegal logical name used for format function.\n", true},
};

// LibraryTest is a plain fixture, so the parameter interface is added here to make TEST_P and
// GetParam usable.
class FormatCallTest : public LibraryTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(FormatCallTest, ValueErrorsAndFlag) {
  const CallCase &c = GetParam();
  EXPECT_EQ(Eval(c.call), c.value);
  EXPECT_EQ(Errors(), c.errors);
  // Eval saves the flag in error_ before clearing it. Text and flag are checked apart because they
  // can differ: the unknown name foo prints an error but leaves the flag clear.
  EXPECT_EQ(error_, c.error);
  EXPECT_EQ(Out(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatCallTest, ::testing::ValuesIn(kFormatCases));

class IoTest : public LibraryTest {
 protected:
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array. If it
  // fails, the assertion leaves SetUp and the test body is not run.
  void SetUp() override {
    LibraryTest::SetUp();
    char pattern[] = "/tmp/orvex-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Files are closed first, while the engine still exists and before their folder goes. OpenErrors
  // relies on this, as it leaves the name f open.
  void TearDown() override {
    CloseAllFileRouters();
    std::filesystem::remove_all(dir_);
    LibraryTest::TearDown();
  }
  std::string Path(const std::string &name) { return dir_ + "/" + name; }
  // Replaces the whole input and rewinds it, so nothing unread from an earlier step can leak into
  // the next.
  void Stdin(const std::string &text) { libtest::StdinText() = libtest::Input{text, 0}; }

  std::string dir_;
};

TEST_F(IoTest, PrintoutSpecialSymbolsAndValues) {
  Eval("(printout tout x tab y crlf)");
  EXPECT_EQ(Out(), "x\ty\n");
  ClearCaptured();
  // After the logical name, t prints a newline. Strings lose their quotes at the top level but
  // keep them inside a multifield.
  Eval("(printout tout t vtab ff \"s\" 1.0 \" \" 2 (create$ 1 \"a\") [i])");
  EXPECT_EQ(Out(), "\n\v\fs1.0 2(1 \"a\")[i]");
  ClearCaptured();
  // As the logical name, t stands for standard output, so that name has to be captured too.
  Capture(STDOUT_NAME);
  Eval("(printout t hello)");
  EXPECT_EQ(Captured(STDOUT_NAME), "hello");
  EXPECT_EQ(Errors(), "");
}

TEST_F(IoTest, PrintoutLogicalNameErrors) {
  Eval("(printout foo x)");
  EXPECT_EQ(Errors(), "[ROUTER1] Logical name foo was not recognized by any routers\n");
  // An unknown name is only reported, whereas the multifield used as a name below also sets the
  // flag.
  EXPECT_FALSE(error_);
  ClearCaptured();
  Eval("(printout (create$ a) x)");
  EXPECT_EQ(Errors(), kIllegalPrintout);
  EXPECT_TRUE(error_);
  // A number names a logical name by its text.
  ClearCaptured();
  Capture("7");
  Eval("(printout 7 x)");
  EXPECT_EQ(Captured("7"), "x");
}

TEST_F(IoTest, PrintoutStopsAtHalt) {
  // Deleting field 1 of an empty multifield is an error. What was printed before it stays, and b
  // is not reached.
  Eval("(printout tout a (delete$ (create$) 1 1) b)");
  EXPECT_EQ(Out(), "a");
  EXPECT_TRUE(error_);
}

TEST_F(IoTest, ReadFromStdin) {
  Stdin("12 abc\n");
  EXPECT_EQ(Eval("(read)"), "12");
  // Blank lines are skipped until a token appears. A token that is not a plain value, such as "("
  // or ?x, comes back as a string.
  Stdin("\n   \n(\n");
  EXPECT_EQ(Eval("(read t)"), "\"(\"");
  Stdin("\"a string\" rest\n?x\n");
  EXPECT_EQ(Eval("(read)"), "\"a string\"");
  // Gives ?x and not rest, so a read from "stdin" drops what follows the token on its line.
  EXPECT_EQ(Eval("(read)"), "\"?x\"");
  Stdin("  \n  last");
  EXPECT_EQ(Eval("(read)"), "last");
  Stdin("");
  EXPECT_EQ(Eval("(read)"), "EOF");
  Stdin("\n\n");
  EXPECT_EQ(Eval("(read)"), "EOF");
  EXPECT_EQ(Errors(), "");
}

TEST_F(IoTest, ReadlineFromStdin) {
  Stdin("hello world\n\nlast");
  EXPECT_EQ(Eval("(readline)"), "\"hello world\"");
  // An empty line gives an empty string, which stays distinct from the symbol EOF at the end of
  // the input.
  EXPECT_EQ(Eval("(readline t)"), "\"\"");
  EXPECT_EQ(Eval("(readline)"), "\"last\"");
  EXPECT_EQ(Eval("(readline)"), "EOF");
}

TEST_F(IoTest, ReadingErrors) {
  // Failed reads return this string, and unlike printout, an unknown name sets the flag here.
  EXPECT_EQ(Eval("(read nosuch)"), "\"*** READ ERROR ***\"");
  EXPECT_EQ(Errors(), "[ROUTER1] Logical name nosuch was not recognized by any routers\n");
  EXPECT_TRUE(error_);
  ClearCaptured();
  EXPECT_EQ(Eval("(readline (create$))"), "\"*** READ ERROR ***\"");
  EXPECT_EQ(Errors(), "[IOFUN1] Illegal logical name used for readline function.\n");
  EXPECT_TRUE(error_);
}

TEST_F(IoTest, WriteReadRenameRemoveAFile) {
  std::string file = Path("data.txt"), moved = Path("moved.txt");
  EXPECT_EQ(Eval("(open \"" + file + "\" out \"w\")"), "TRUE");
  Eval("(printout out \"hello\" crlf 42 \" (x) \" 2.5 crlf \"last line\" crlf)");
  EXPECT_EQ(Eval("(close out)"), "TRUE");
  EXPECT_EQ(Eval("(close out)"), "FALSE");

  // With no mode given the file is opened for reading.
  EXPECT_EQ(Eval("(open \"" + file + "\" in)"), "TRUE");
  EXPECT_EQ(Eval("(read in)"), "hello");
  EXPECT_EQ(Eval("(read in)"), "42");
  // Reading a file goes on within the same line, unlike "stdin": the tokens 42, (, x, ) and 2.5
  // share one.
  EXPECT_EQ(Eval("(read in)"), "\"(\"");
  EXPECT_EQ(Eval("(read in)"), "x");
  EXPECT_EQ(Eval("(read in)"), "\")\"");
  EXPECT_EQ(Eval("(read in)"), "2.5");
  // The read of 2.5 left its newline behind, so the first readline returns the empty rest of that
  // line.
  EXPECT_EQ(Eval("(readline in)"), "\"\"");
  EXPECT_EQ(Eval("(readline in)"), "\"last line\"");
  EXPECT_EQ(Eval("(readline in)"), "EOF");
  EXPECT_EQ(Eval("(read in)"), "EOF");
  // Without a name close acts on all open files, and returns FALSE when there are none.
  EXPECT_EQ(Eval("(close)"), "TRUE");
  EXPECT_EQ(Eval("(close)"), "FALSE");

  EXPECT_EQ(Eval("(open \"" + file + "\" app \"a\")"), "TRUE");
  Eval("(printout app more)");
  Eval("(close app)");
  EXPECT_EQ(Eval("(rename \"" + file + "\" \"" + moved + "\")"), "TRUE");
  // Read directly from disk, after close has written out the buffered text, to check the exact
  // bytes and that "a" kept the old content.
  std::ifstream in(moved);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "hello\n42 (x) 2.5\nlast line\nmore");
  EXPECT_EQ(Eval("(remove \"" + moved + "\")"), "TRUE");
  EXPECT_EQ(Eval("(remove \"" + moved + "\")"), "FALSE");
  EXPECT_EQ(Eval("(rename \"" + moved + "\" x)"), "FALSE");
  // The FALSE results above came without a message.
  EXPECT_EQ(Errors(), "");
}

TEST_F(IoTest, OpenErrors) {
  std::string file = Path("f.txt");
  std::ofstream(file) << "x";
  EXPECT_EQ(Eval("(open \"" + file + "\" f \"q\")"), "FALSE");
  EXPECT_EQ(Errors(), "[ARGACCES5] Function open expected argument #3 to be of type string with value \"r\", \"r+\", "
                      "\"w\", \"wb\", or \"a\"\n");
  EXPECT_TRUE(error_);
  ClearCaptured();
  // sym-cat yields a symbol, so the type is rejected before the mode's value is looked at.
  EXPECT_EQ(Eval("(open \"" + file + "\" f (sym-cat r))"), "FALSE");
  EXPECT_EQ(Errors(), "[ARGACCES5] Function open expected argument #3 to be of type string\n");
  ClearCaptured();
  EXPECT_EQ(Eval("(open \"" + file + "\" t)"), "FALSE");
  EXPECT_EQ(Errors(), "[IOFUN1] Illegal logical name used for open function.\n");
  ClearCaptured();
  EXPECT_EQ(Eval("(open \"" + file + "\" f)"), "TRUE");
  // The name is what clashes, and the first open stays in force.
  EXPECT_EQ(Eval("(open \"" + file + "\" f)"), "FALSE");
  EXPECT_EQ(Errors(), "[IOFUN2] Logical name f already in use.\n");
  EXPECT_TRUE(error_);
  ClearCaptured();
  // A file that cannot be opened gives FALSE without a message: the check below finds only the
  // error from close.
  EXPECT_EQ(Eval("(open \"" + Path("missing/none.txt") + "\" g)"), "FALSE");
  EXPECT_EQ(Eval("(close t)"), "FALSE");
  EXPECT_EQ(Errors(), "[IOFUN1] Illegal logical name used for close function.\n");
}

TEST_F(IoTest, FormatPrintsAndReturns) {
  // Unlike nil in the table, a real logical name gets the text printed as well as returned.
  EXPECT_EQ(Eval("(format tout \"x%d\" 1)"), "\"x1\"");
  EXPECT_EQ(Out(), "x1");
  Capture(STDOUT_NAME);
  EXPECT_EQ(Eval("(format t \"%s!\" hi)"), "\"hi!\"");
  EXPECT_EQ(Captured(STDOUT_NAME), "hi!");
}

}  // namespace
