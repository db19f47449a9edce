// The orvex shell: starts an engine, applies the start-up options and runs
// the interactive command loop, with line editing when standard input is a
// terminal.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/router.h"
#include "toplevel/commline.h"
#include "toplevel/filecom.h"
#include "toplevel/setup.h"

#ifdef ORVEX_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace {

// A signal handler receives no context, so the one place it may write is
// reached through this pointer: the halt-execution flag of the shell's
// engine.  Nothing else in the shell is global.
int *volatile interruptFlag = nullptr;

void OnInterrupt(int) {
  int *flag = interruptFlag;
  if (flag != nullptr) *flag = 1;
}

void InstallInterruptHandler(Engine *engine) {
  interruptFlag = &engine->evaluation.haltExecution;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read at the prompt returns so the typed line can be
  // discarded.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

// Input that is not a terminal: at its end, with no batch left to read,
// the session is over.
void PipeEventHook() {
  int character = RouterGetc(STDIN_NAME);
  if (character == EOF) {
    if (!BatchActive()) RouterExit(0);
    character = '\n';
  }
  AppendToCommand(character);
}

#ifdef ORVEX_HAVE_LIBEDIT

constexpr const char *kTerminalRouter = "terminal";
constexpr const char *kPrompt = "ORVEX> ";

struct Terminal {
  EditLine *editor = nullptr;
  History *history = nullptr;
  std::string line;
  size_t position = 0;
  std::string prompt;
};

Terminal &TheTerminal() { return *static_cast<Terminal *>(CurrentEngine().commandLine.hostData); }

const char *EditorPrompt(EditLine *editor) {
  void *data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  return static_cast<Terminal *>(data)->prompt.c_str();
}

// Completes the symbol before the cursor from the atom table.
unsigned char CompleteSymbol(EditLine *editor, int) {
  const LineInfo *info = el_line(editor);
  std::string text(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
  const char *fragment = CompletionFragment(text.c_str(), text.size());
  if (fragment == nullptr || fragment[0] == '\0') return CC_ERROR;
  std::string prefix(fragment);
  unsigned count = 0;
  size_t common = 0;
  symbolMatch *matches = CollectSymbolMatches(prefix.c_str(), &count, &common);
  if (matches == nullptr || count == 0) {
    FreeSymbolMatches(matches);
    return CC_ERROR;
  }
  unsigned char status = CC_REFRESH;
  if (count == 1) {
    std::string rest = std::string(matches->match->contents).substr(prefix.size()) + " ";
    el_insertstr(editor, rest.c_str());
  } else {
    std::string shared = std::string(matches->match->contents).substr(0, common);
    if (shared.size() > prefix.size()) {
      el_insertstr(editor, shared.substr(prefix.size()).c_str());
    } else {
      std::fputs("\n", stdout);
      for (symbolMatch *m = matches; m != nullptr; m = m->next) {
        std::fputs(m->match->contents, stdout);
        std::fputs("\n", stdout);
      }
      status = CC_REDISPLAY;
    }
  }
  FreeSymbolMatches(matches);
  return status;
}

int TerminalQuery(const char *logicalName) {
  return std::strcmp(logicalName, STDIN_NAME) == 0 || std::strcmp(logicalName, WORVEX) == 0;
}

// The prompt is handed to the line editor so that it is redrawn with the
// line; everything else for "worvex" goes to standard output.
int TerminalPrint(const char *, const char *text) {
  Terminal &terminal = TheTerminal();
  if (std::strcmp(text, kPrompt) == 0) {
    terminal.prompt = kPrompt;
  } else {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  return 1;
}

int TerminalGetc(const char *) {
  Terminal &terminal = TheTerminal();
  if (terminal.position >= terminal.line.size()) {
    int count = 0;
    const char *text = el_gets(terminal.editor, &count);
    terminal.prompt.clear();
    if (text == nullptr || count <= 0) {
      terminal.line.clear();
      terminal.position = 0;
      // An interrupted read ends the line so the loop can discard it;
      // end of input on a terminal counts as a line feed.
      return GetHaltExecution() ? '\n' : EOF;
    }
    terminal.line.assign(text, static_cast<size_t>(count));
    terminal.position = 0;
    std::string entry = terminal.line;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    if (!entry.empty()) {
      HistEvent event;
      history(terminal.history, &event, H_ENTER, entry.c_str());
    }
  }
  return static_cast<unsigned char>(terminal.line[terminal.position++]);
}

int TerminalUngetc(int character, const char *) {
  Terminal &terminal = TheTerminal();
  if (character == EOF) return character;
  if (terminal.position > 0) {
    --terminal.position;
  } else {
    terminal.line.insert(terminal.line.begin(), static_cast<char>(character));
  }
  return character;
}

void StartLineEditing(Terminal &terminal, const char *program) {
  terminal.editor = el_init(program, stdin, stdout, stderr);
  terminal.history = history_init();
  HistEvent event;
  history(terminal.history, &event, H_SETSIZE, 500);
  el_set(terminal.editor, EL_CLIENTDATA, &terminal);
  el_set(terminal.editor, EL_PROMPT, EditorPrompt);
  el_set(terminal.editor, EL_EDITOR, "emacs");
  el_set(terminal.editor, EL_HIST, history, terminal.history);
  el_set(terminal.editor, EL_ADDFN, "orvex-complete", "Complete a symbol", CompleteSymbol);
  el_set(terminal.editor, EL_BIND, "^I", "orvex-complete", nullptr);
  el_source(terminal.editor, nullptr);
  CurrentEngine().commandLine.hostData = &terminal;
  // The terminal answers by name alone and never looks at the engine.
  RegisterSteadyRouter(kTerminalRouter, 10, TerminalQuery, TerminalPrint, TerminalGetc, TerminalUngetc, nullptr);
}

#endif

}  // namespace

int main(int argc, char *argv[]) {
#if defined(__GLIBC__)
  // The shell is the engine's only user: the heap grows in large steps, so
  // a growing working memory costs few system calls.
  mallopt(M_TOP_PAD, 16 << 20);
#endif
  Engine *engine = InitializeEngine();
  InstallInterruptHandler(engine);
  // A terminal shows every piece as it is printed; elsewhere whole lines.
  if (!isatty(STDOUT_FILENO)) SetStandardOutputByLines(true);
#ifdef ORVEX_HAVE_LIBEDIT
  Terminal terminal;
  if (isatty(STDIN_FILENO)) {
    StartLineEditing(terminal, argv[0]);
  } else {
    SetEventHook(PipeEventHook);
  }
#else
  if (!isatty(STDIN_FILENO)) SetEventHook(PipeEventHook);
#endif
  ProcessStartupOptions(argc, argv);
  RunCommandLoop();
}
