// Module words that appear in error tags.  Using these constants instead of
// string literals makes a misspelt tag a compile error.
#pragma once

namespace Tag {
// Each constant's text equals its own name, in at most eight capital letters. PrintErrorTag prints
// the word directly before the message number, so AGENDA with number 1 shows as "[AGENDA1] ".
// Changing a string here changes the tag of every message that uses the constant.
inline constexpr const char *AGENDA = "AGENDA";
inline constexpr const char *ANALYSIS = "ANALYSIS";
inline constexpr const char *ARGACCES = "ARGACCES";
inline constexpr const char *BLOAD = "BLOAD";
inline constexpr const char *BSAVE = "BSAVE";
inline constexpr const char *CLASSEXM = "CLASSEXM";
inline constexpr const char *CLASSFUN = "CLASSFUN";
inline constexpr const char *CLASSPSR = "CLASSPSR";
inline constexpr const char *COMMLINE = "COMMLINE";
inline constexpr const char *CONSTRCT = "CONSTRCT";
inline constexpr const char *CSTRCPSR = "CSTRCPSR";
inline constexpr const char *CSTRNCHK = "CSTRNCHK";
inline constexpr const char *CSTRNPSR = "CSTRNPSR";
inline constexpr const char *DEFAULT = "DEFAULT";
inline constexpr const char *DFFNXFUN = "DFFNXFUN";
// This word and DFNXPSR differ by a single F and both compile, so the compiler can't catch one
// used for the other; the only sign would be a tag such as [DFFNXPSR1] in place of [DFNXPSR1].
inline constexpr const char *DFFNXPSR = "DFFNXPSR";
// The deffunction redefinition message keeps its historical, shorter word.
inline constexpr const char *DFNXPSR = "DFNXPSR";
inline constexpr const char *DRIVE = "DRIVE";
inline constexpr const char *EMATHFUN = "EMATHFUN";
inline constexpr const char *EVALUATN = "EVALUATN";
inline constexpr const char *EXPRESSN = "EXPRESSN";
inline constexpr const char *EXPRNPSR = "EXPRNPSR";
inline constexpr const char *FACTMNGR = "FACTMNGR";
inline constexpr const char *FACTLHS = "FACTLHS";
inline constexpr const char *FACTRHS = "FACTRHS";
inline constexpr const char *FILECOM = "FILECOM";
inline constexpr const char *GENRCEXE = "GENRCEXE";
inline constexpr const char *GLOBLDEF = "GLOBLDEF";
inline constexpr const char *GLOBLPSR = "GLOBLPSR";
inline constexpr const char *INSMNGR = "INSMNGR";
inline constexpr const char *IOFUN = "IOFUN";
inline constexpr const char *MEMORY = "MEMORY";
inline constexpr const char *MISCFUN = "MISCFUN";
inline constexpr const char *MODULDEF = "MODULDEF";
inline constexpr const char *MODULPSR = "MODULPSR";
inline constexpr const char *MSGPASS = "MSGPASS";
inline constexpr const char *MULTIFUN = "MULTIFUN";
inline constexpr const char *PATTERN = "PATTERN";
inline constexpr const char *PRCCODE = "PRCCODE";
inline constexpr const char *PRCDRPSR = "PRCDRPSR";
// The shared reports in prntutil.cpp use numbers 1 to 10 under this word, one number per report,
// so a new shared message needs a number outside that range to keep its tag distinct.
inline constexpr const char *PRNTUTIL = "PRNTUTIL";
inline constexpr const char *REORDER = "REORDER";
// The router code uses this word in two ways: ROUTER1 is the tag for an unrecognized logical name,
// while FatalSystemError prints ROUTER1 to ROUTER3 after "ID = " when a string router has vanished
// between query and use. The same text can therefore mean two different conditions.
inline constexpr const char *ROUTER = "ROUTER";
inline constexpr const char *RULECSTR = "RULECSTR";
inline constexpr const char *RULELHS = "RULELHS";
inline constexpr const char *RULEPSR = "RULEPSR";
inline constexpr const char *SCANNER = "SCANNER";
inline constexpr const char *SYMBOL = "SYMBOL";
inline constexpr const char *STRNGFUN = "STRNGFUN";
inline constexpr const char *SYSDEP = "SYSDEP";
inline constexpr const char *TMPLTDEF = "TMPLTDEF";
inline constexpr const char *TMPLTFUN = "TMPLTFUN";
inline constexpr const char *TMPLTRHS = "TMPLTRHS";
inline constexpr const char *UTILITY = "UTILITY";
inline constexpr const char *BUILD = "BUILD";
inline constexpr const char *FACTMCH = "FACTMCH";
inline constexpr const char *INCRRSET = "INCRRSET";
inline constexpr const char *RETRACT = "RETRACT";
} // namespace Tag
