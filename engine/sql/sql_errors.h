// Native error codes and message formats of the lexer, the expression parser
// and the expression nodes.
#pragma once

#include <cstdint>

namespace qvt {

// --- lexer -------------------------------------------------------------------
inline constexpr int32_t kErrLexMissingRightParenthesis = 30059;
inline constexpr int32_t kErrLexUnexpectedRightParenthesis = 30060;
inline constexpr int32_t kErrLexUnterminatedString = 30061;
// kErrInvalidNumber further down is an alias of this constant, so both are 30062. A handler can't
// tell them apart by code, and a switch that lists both as case labels does not compile.
inline constexpr int32_t kErrLexInvalidNumericSymbol = 30062;
inline constexpr int32_t kErrLexParameterNotFound = 30358;

// Arguments fill the placeholders from left to right, here the line and then the column. Both are
// %d, so swapped arguments would go unnoticed and point to the wrong place.
inline constexpr const char* kMsgMissingRightParenthesis =
    "Missing symbol ')' at line %d, column %d";
inline constexpr const char* kMsgUnexpectedRightParenthesis =
    "Unexpected symbol ')' found at line %d, column %d";
inline constexpr const char* kMsgUnterminatedString = "Unterminated string at line %d, column %d";
// The offending text comes before the position: for the literal 1..2 the message begins with
// Invalid numeric symbol '1..2'.
inline constexpr const char* kMsgInvalidNumericSymbol =
    "Invalid numeric symbol '%s' at line %d, column %d";
// Takes the parameter's name alone. Unlike the other lexer formats it has no line and column.
inline constexpr const char* kMsgParameterNotFound = "Value for parameter '%s' not found";

// --- parser: generic message forms ----------------------------------------------
inline constexpr const char* kMsgTokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
// There is no slot for a found token, because the text has run out. Where a token is present,
// kMsgTokenExpected fits instead; it takes the expected token first and the found one second.
inline constexpr const char* kMsgUnexpectedEnd =
    "Unexpected end of SQL command found at line %d, column %d";
inline constexpr const char* kMsgBooleanExpected =
    "Boolean expression expected, but '%s' found at line %d, column %d";
// The function's name is an argument, so the text is not tied to one function. It doesn't quote
// what was found there.
inline constexpr const char* kMsgArgumentExpected =
    "Argument expected for function '%s' at line %d, column %d";
// Two strings precede the position, first the function's name and then the text found. Swapping
// them still compiles but turns the message around.
inline constexpr const char* kMsgStringArgumentExpected =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";
// Has no placeholders, since a blank command offers no useful position or token to show.
inline constexpr const char* kMsgBlankCommand = "Blank SQL command";

// --- parser: entry points and conditions -----------------------------------------
inline constexpr int32_t kErrBooleanExpected = 30066;
inline constexpr int32_t kErrIsTruthExpected = 30067;
inline constexpr int32_t kErrAndOperandExpected = 30069;
inline constexpr int32_t kErrOrOperandExpected = 30070;
inline constexpr int32_t kErrLocateCountMismatch = 30112;
inline constexpr int32_t kErrBooleanEnd = 30118;
inline constexpr int32_t kErrBlankCommand = 30119;
inline constexpr int32_t kErrValueEnd = 30136;
inline constexpr int32_t kErrRowSubqueryEnd = 30497;
inline constexpr int32_t kErrExistsMissingParenthesis = 30492;
// Both the parser and the node sections mix 20xxx and 30xxx codes, so the range of a code does not
// tell which of the two it belongs to.
inline constexpr int32_t kErrEscapeLength = 20294;
// Text left after a dataset filter's condition.
inline constexpr int32_t kErrFilterTrailingText = 30507;
// Expressions nested deeper than the parser allows.
inline constexpr int32_t kErrExpressionTooDeep = 30508;
// A numeric literal whose text is no number ("1..2", "1e").
inline constexpr int32_t kErrInvalidNumber = kErrLexInvalidNumericSymbol;

// The count of names comes first, then the count of values: two names with three values give
// "Count of FieldNames (2) not equal counts of KeyValues (3)".
inline constexpr const char* kMsgLocateCountMismatch =
    "Count of FieldNames (%d) not equal counts of KeyValues (%d)";
// The required length is part of the text, so the message takes just the position and not the
// escape string itself.
inline constexpr const char* kMsgEscapeLength =
    "Invalid escape character length (should be a single character) at line %d, column %d";
inline constexpr const char* kMsgFilterTrailingText =
    "End of filter expected, but '%s' found at line %d, column %d";
// The depth limit is not part of the message, so changing the limit needs no change here.
inline constexpr const char* kMsgExpressionTooDeep =
    "Expression nested too deeply at line %d, column %d";

// --- parser: literals -------------------------------------------------------------
inline constexpr int32_t kErrDateStringExpected = 20283;
// Date, time and timestamp each have two codes, one for the expected string and one for its form,
// but just one message text here. The code therefore says more than the text.
inline constexpr int32_t kErrDateForm = 20284;
inline constexpr int32_t kErrTimeStringExpected = 20285;
inline constexpr int32_t kErrTimeForm = 20286;
inline constexpr int32_t kErrTimestampStringExpected = 20287;
inline constexpr int32_t kErrTimestampForm = 20288;
// The expected pattern is fixed in the format and the %s is the text found. If the accepted form
// of a date changes, this wording has to change with it.
inline constexpr const char* kMsgDateStringExpected =
    "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d";
inline constexpr const char* kMsgTimeStringExpected =
    "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d";
inline constexpr const char* kMsgTimestampStringExpected =
    "Timestamp string expected \"YYYY-MM-DD HH:MM:SS\", but found \"%s\" at line %d, column %d";

// --- parser: functions --------------------------------------------------------------
inline constexpr int32_t kErrCountAllRightParenthesis = 30073;
inline constexpr int32_t kErrAggregateLeftParenthesis = 30074;
inline constexpr int32_t kErrAggregateRightParenthesis = 30075;
// 30102 lies inside the run of the SUBSTRING codes, 30098 to 30104. A range test over that run
// would therefore also catch this aggregate error.
inline constexpr int32_t kErrAggregateArgument = 30102;
inline constexpr int32_t kErrCastRightParenthesis = 30076;
inline constexpr int32_t kErrCastType = 30077;
// Closes the size in a CAST and is numbered far from the other CAST codes, 30076 and 30077, so the
// group can't be tested as one range.
inline constexpr int32_t kErrCastSizeRightParenthesis = 30465;
// Takes the type's name and no position, unlike most parser formats.
inline constexpr const char* kMsgCastType = "Cannot convert an expression to specified type: '%s'";
inline constexpr int32_t kErrPosLeftParenthesis = 30078;
inline constexpr int32_t kErrPosFirstArgument = 30079;
inline constexpr int32_t kErrPosSeparator = 30080;
inline constexpr int32_t kErrPosSecondArgument = 30081;
inline constexpr int32_t kErrPosRightParenthesis = 30082;
inline constexpr int32_t kErrLengthLeftParenthesis = 30083;
inline constexpr int32_t kErrLengthRightParenthesis = 30084;
inline constexpr int32_t kErrLengthArgument = 30085;
inline constexpr int32_t kErrLastAutoincLeftParenthesis = 30086;
inline constexpr int32_t kErrLastAutoincTable = 30087;
inline constexpr int32_t kErrLastAutoincColumn = 30088;
inline constexpr int32_t kErrLastAutoincRightParenthesis = 30089;
// Stands apart from the codes 30086 to 30089 of the same function; list the constants one by one
// to handle them together.
inline constexpr int32_t kErrLastAutoincComma = 30334;
inline constexpr int32_t kErrStringFnLeftParenthesis = 30090;
inline constexpr int32_t kErrStringFnRightParenthesis = 30091;
inline constexpr int32_t kErrStringFnArgument = 30092;
inline constexpr int32_t kErrToStringLeftParenthesis = 30093;
inline constexpr int32_t kErrToStringArgument = 30094;
inline constexpr int32_t kErrToStringComma = 30095;
inline constexpr int32_t kErrToStringFormat = 30096;
inline constexpr int32_t kErrToStringRightParenthesis = 30097;
// The text names no function, so the error code has to tell whether the format belonged to
// kErrToStringFormat or kErrToDateFormat.
inline constexpr const char* kMsgDateFormatExpected =
    "Const DateFormat string expected, but '%s' found at line %d, column %d";
inline constexpr int32_t kErrSubstringLeftParenthesis = 30098;
inline constexpr int32_t kErrSubstringFirstArgument = 30099;
inline constexpr int32_t kErrSubstringSeparator = 30100;
inline constexpr int32_t kErrSubstringSecondArgument = 30101;
inline constexpr int32_t kErrSubstringLengthSeparator = 30103;
inline constexpr int32_t kErrSubstringRightParenthesis = 30104;
inline constexpr int32_t kErrToDateLeftParenthesis = 30105;
inline constexpr int32_t kErrToDateRightParenthesis = 30106;
inline constexpr int32_t kErrToDateArgument = 30107;
inline constexpr int32_t kErrToDateComma = 30108;
inline constexpr int32_t kErrToDateFormat = 30109;
// These codes concern the way a call is written. A well-formed call with an unsuitable value, such
// as the square root of -1, raises kErrMathArgumentDomain from math_functions.h instead.
inline constexpr int32_t kErrMathLeftParenthesis = 20261;
inline constexpr int32_t kErrMathArgument = 20262;
inline constexpr int32_t kErrMathRightParenthesis = 20263;
inline constexpr int32_t kErrPowerLeftParenthesis = 20264;
inline constexpr int32_t kErrPowerFirstArgument = 20265;
inline constexpr int32_t kErrPowerRightParenthesis = 20266;
inline constexpr int32_t kErrPowerComma = 20267;
inline constexpr int32_t kErrPowerSecondArgument = 20268;
// Does not say which function lacks its comma; separate codes such as kErrPowerComma and
// kErrToDateComma keep the cases apart.
inline constexpr const char* kMsgCommaExpected =
    "comma (\",\") expected but not found at line %d, column %d";
inline constexpr int32_t kErrCoalesceLeftParenthesis = 20275;
inline constexpr int32_t kErrCoalesceEmpty = 20276;
inline constexpr const char* kMsgCoalesceEmpty =
    "COALESCE arguments are missing at line %d, column %d";
inline constexpr int32_t kErrExtractLeftParenthesis = 20277;
inline constexpr int32_t kErrExtractFieldNotWord = 20278;
inline constexpr int32_t kErrExtractFieldWord = 20279;
inline constexpr int32_t kErrExtractFrom = 20280;
inline constexpr int32_t kErrExtractArgument = 20281;
inline constexpr int32_t kErrExtractRightParenthesis = 20282;
// The CASE codes form one block: 30467 for the input expression, 30468 to 30472 for the simple
// form and 30473 to 30478 for the searched form.
inline constexpr int32_t kErrCaseInput = 30467;
inline constexpr int32_t kErrSimpleCaseWhen = 30468;
inline constexpr int32_t kErrSimpleCaseWhenExpr = 30469;
inline constexpr int32_t kErrSimpleCaseThen = 30470;
inline constexpr int32_t kErrSimpleCaseElse = 30471;
inline constexpr int32_t kErrSimpleCaseEnd = 30472;
inline constexpr int32_t kErrSearchedCaseWhen = 30473;
inline constexpr int32_t kErrSearchedCaseCondition = 30474;
inline constexpr int32_t kErrSearchedCaseThen = 30475;
inline constexpr int32_t kErrSearchedCaseResult = 30476;
inline constexpr int32_t kErrSearchedCaseElse = 30477;
inline constexpr int32_t kErrSearchedCaseEnd = 30478;
// CASE is written into the format, so the arguments are the found text, the line and the column.
// Passing a function name first, as kMsgArgumentExpected needs, would shift them all.
inline constexpr const char* kMsgCaseInput =
    "Input expression for CASE function expected, but '%s' found at line %d, column %d";
inline constexpr const char* kMsgCaseWhenExpr =
    "When Expression for CASE function expected, but '%s' found at line %d, column %d";
inline constexpr const char* kMsgCaseCondition =
    "Search Condition for CASE function expected, but '%s' found at line %d, column %d";
// The quotes around Else Result Expression are plain text; the sole %s is the token found.
inline constexpr const char* kMsgCaseElse =
    "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d";
inline constexpr int32_t kErrMimeLeftParenthesis = 30479;
inline constexpr int32_t kErrMimeArgument = 30480;
inline constexpr int32_t kErrMimeRightParenthesis = 30481;
inline constexpr int32_t kErrRoundLeftParenthesis = 30502;
inline constexpr int32_t kErrRoundArgument = 30503;
inline constexpr int32_t kErrRoundDigits = 30504;
inline constexpr int32_t kErrRoundMode = 30505;
// The numbers continue in other places: 30507, 30508 and 30510 are in other sections of this
// header and 30509 is in math_functions.h. Look through both headers before giving out a new code.
inline constexpr int32_t kErrRoundRightParenthesis = 30506;

// --- expression object ---------------------------------------------------------------
inline constexpr int32_t kErrExpressionValueIsNull = 30110;
inline constexpr int32_t kErrNodeNotField = 30198;
// Takes no arguments, so the message can't tell which node was meant.
inline constexpr const char* kMsgNodeNotField = "Node is not a field";

// --- nodes --------------------------------------------------------------------------
inline constexpr int32_t kErrComparisonOperator = 30117;
// This section is not sorted by number, as 30116 after 30117 shows, so a free number can't be read
// off its last entry.
inline constexpr int32_t kErrBooleanOperator = 30116;
inline constexpr int32_t kErrLikeNotString = 30120;
inline constexpr int32_t kErrArithmeticOperator = 30121;
inline constexpr int32_t kErrDateFunctionOperator = 30130;
inline constexpr int32_t kErrStringFunctionOperator = 30131;
inline constexpr int32_t kErrSumNotNumeric = 30132;
inline constexpr int32_t kErrAvgNotNumeric = 30133;
inline constexpr int32_t kErrAggregateOperator = 30134;
inline constexpr int32_t kErrFieldNotFound = 30115;
inline constexpr int32_t kErrAOFieldNotFound = 30197;
inline constexpr int32_t kErrNoDataSource = 30196;
inline constexpr int32_t kErrNoCursor = 30202;
inline constexpr int32_t kErrExprType = 30283;
inline constexpr int32_t kErrFieldExprType = 30284;
inline constexpr int32_t kErrDateFunctionType = 30287;
inline constexpr int32_t kErrLastAutoincField = 30337;
inline constexpr int32_t kErrSystemOperator = 30338;
inline constexpr int32_t kErrCastUnsupportedType = 30466;
// The three sub-query codes separate a wrong field count, more than one row and no row at all.
// Their numbers skip 20248.
inline constexpr int32_t kErrSubqueryFieldCount = 20246;
inline constexpr int32_t kErrSubqueryManyRows = 20247;
inline constexpr int32_t kErrSubqueryNoRows = 20249;
// An expression needs a service nobody installed (no sub-query runner, no
// auto-increment source).
inline constexpr int32_t kErrServiceMissing = 30510;

// From here on the formats carry no line or column, in contrast to most of the parser's.
inline constexpr const char* kMsgUnknownOperator = "Unknown operator: '%s'";
inline constexpr const char* kMsgNotStringArgument = "Not string argument in function '%s'";
inline constexpr const char* kMsgNotNumericArgumentIn =
    "Not numeric argument in numeric operator '%s'";
inline constexpr const char* kMsgFieldNotFound = "Field '%s' not found";
inline constexpr const char* kMsgNoDataSource = "Dataset and AO not assigned";
inline constexpr const char* kMsgExprValueIsNull = "Value is Null";
inline constexpr const char* kMsgCannotDetermineType = "Cannot determine expression type";
inline constexpr const char* kMsgUnsupportedDataType = "Unsupported data type '%s'";
// The argument is the actual number of fields, so a sub-query with three columns ends the message
// in FieldCount=3.
inline constexpr const char* kMsgSubqueryFieldCount =
    "Subquery must have only one result field, but subquery's FieldCount=%d";
inline constexpr const char* kMsgSubqueryManyRows = "Subquery must have only one row";
// An empty result has its own text and code, kErrSubqueryNoRows, so callers can tell it from a
// result with too many rows.
inline constexpr const char* kMsgSubqueryNoRows =
    "Subquery must have one row, but it contains 0 rows";
// The argument opens the sentence, so it should read as the name of the service that is not
// installed.
inline constexpr const char* kMsgServiceMissing = "%s is not available in this expression";

}  // namespace qvt
