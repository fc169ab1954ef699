// The short-code template language on JSON contexts: Handlebars' blocks, paths, loop variables,
// comments and white-space rules with single braces, no HTML escaping, and bounded work on hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "helper/shortcode.hpp"
#include "helper/shortcode_template.hpp"

namespace zelvora::helper::shortcode {
namespace {

// Checks the template language by rendering small texts against JSON contexts and comparing the
// whole output. The Renders tables cover blocks, loops, paths and output rules, and the Refuses
// table covers templates that must give an error with the code "shortcode". The limit tests then
// bound output size, steps and nesting, and feed in random texts. The last group goes through
// RenderShortCode, which takes a flat map of text variables instead of JSON. The tests share no
// state.
struct TemplateCase {
  const char* name;
  std::string text;
  // Parsed anew for each test. Member order in the text matters, because loops over objects follow
  // it.
  const char* context;  // JSON object
  std::string expected;
};

class Renders : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(Renders, TheExpectedText) {
  const auto rendered = RenderText(GetParam().text, Json::parse(GetParam().context));
  // Stops the test on an error, so the next line reads a result that exists. The error text is
  // evaluated only when the assertion fails.
  ASSERT_TRUE(rendered.ok()) << rendered.error().text;
  EXPECT_EQ(*rendered, GetParam().expected) << "template: " << GetParam().text;
}

// For #if, the values 0, "", [], null and a missing name are false, while the text "0" and an
// empty object are true. #with enters on 0, since it asks for a value and not for truth. Bare
// blocks have their own rule: {^a} shows its body when a is missing, yet shows nothing when a is
// "", unlike {#unless a}. A bare block repeats over a list and enters an object. An else chain
// such as {else if b} has no closing tag of its own: the single {/if} ends it all.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Renders,
    ::testing::Values(
        TemplateCase{"IfShows", "{#if vip}VIP{/if}", R"({"vip":"yes"})", "VIP"},
        TemplateCase{"IfElseOnMissing", "{#if vip}VIP{else}regular{/if}", "{}", "regular"},
        TemplateCase{"IfZeroIsFalse", "{#if n}y{else}n{/if}", R"({"n":0})", "n"},
        TemplateCase{"IfTextZeroIsTrue", "{#if n}y{else}n{/if}", R"({"n":"0"})", "y"},
        TemplateCase{"IfEmptyTextIsFalse", "{#if n}y{else}n{/if}", R"({"n":""})", "n"},
        TemplateCase{"IfEmptyListIsFalse", "{#if n}y{else}n{/if}", R"({"n":[]})", "n"},
        TemplateCase{"IfEmptyObjectIsTrue", "{#if n}y{else}n{/if}", R"({"n":{}})", "y"},
        TemplateCase{"IfNullIsFalse", "{#if n}y{else}n{/if}", R"({"n":null})", "n"},
        TemplateCase{"ElseIfChainFirst", "{#if a}A{else if b}B{else}C{/if}", R"({"a":1,"b":1})", "A"},
        TemplateCase{"ElseIfChainSecond", "{#if a}A{else if b}B{else}C{/if}", R"({"b":true})", "B"},
        TemplateCase{"ElseIfChainLast", "{#if a}A{else if b}B{else}C{/if}", "{}", "C"},
        TemplateCase{"ElseIfChainOfThree", "{#if a}A{else if b}B{else if c}C{/if}", R"({"c":1})", "C"},
        TemplateCase{"ElseUnlessChain", "{#if a}A{else unless b}not b{/if}", "{}", "not b"},
        TemplateCase{"ElseWithChain", "{#if a}A{else with p}{n}{/if}", R"({"p":{"n":"Ana"}})", "Ana"},
        TemplateCase{"CaretIsElse", "{#if a}A{^}B{/if}", "{}", "B"},
        TemplateCase{"ElseWithBlanks", "{#if a}A{ else }B{/if}", "{}", "B"},
        TemplateCase{"Unless", "{#unless a}none{else}some{/unless}", "{}", "none"},
        TemplateCase{"UnlessElse", "{#unless a}none{else}some{/unless}", R"({"a":"x"})", "some"},
        TemplateCase{"WithChangesTheContext", "{#with p}{first} {last}{/with}",
                     R"({"p":{"first":"Ana","last":"Lee"}})", "Ana Lee"},
        TemplateCase{"WithElse", "{#with p}x{else}nobody{/with}", "{}", "nobody"},
        TemplateCase{"WithZeroIsAValue", "{#with n}[{this}]{/with}", R"({"n":0})", "[0]"},
        TemplateCase{"LiteralArguments", "{#if true}t{/if}{#if 0}z{else}nz{/if}{#if \"\"}e{else}ne{/if}",
                     "{}", "tnzne"},
        TemplateCase{"BlockOnTrue", "{#t}yes{/t}{#f}no{/f}", R"({"t":true,"f":false})", "yes"},
        TemplateCase{"BlockOnListRepeats", "{#items}<{name}>{/items}",
                     R"({"items":[{"name":"a"},{"name":"b"}]})", "<a><b>"},
        TemplateCase{"BlockOnObjectEnters", "{#p}{name}{/p}", R"({"p":{"name":"Ana"}})", "Ana"},
        TemplateCase{"BlockOnEmptyListIsElse", "{#items}x{else}none{/items}", R"({"items":[]})", "none"},
        TemplateCase{"InvertedBlock", "{^a}none{/a}", "{}", "none"},
        TemplateCase{"InvertedBlockElse", "{^a}none{else}some{/a}", R"({"a":"x"})", "some"},
        TemplateCase{"InvertedOnEmptyText", "{^a}none{/a}", R"({"a":""})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Objects are walked in the order their keys were written, so {"b":1,"a":2} gives "b=1;a=2;" and
// not a sorted list. For a list, @key is the index. An empty list, a missing name or a plain text
// goes to the else part; a text is not split into characters. An #if inside the loop still sees
// the loop's own @index: over [1,0,2] the middle item is false, which leaves "02". Outside a loop
// @index prints nothing and is no error.
INSTANTIATE_TEST_SUITE_P(
    Loops, Renders,
    ::testing::Values(
        TemplateCase{"EachIndexAndLast", "{#each l}{@index}:{this}{#unless @last},{/unless}{/each}",
                     R"({"l":["a","b","c"]})", "0:a,1:b,2:c"},
        TemplateCase{"EachFirst", "{#each l}{#if @first}[{/if}{this}{/each}]", R"({"l":["a","b"]})", "[ab]"},
        TemplateCase{"EachObjectKeysInOrder", "{#each o}{@key}={this};{/each}", R"({"o":{"b":1,"a":2}})",
                     "b=1;a=2;"},
        TemplateCase{"EachObjectLast", "{#each o}{@key}{#unless @last}+{/unless}{/each}",
                     R"({"o":{"x":1,"y":2}})", "x+y"},
        TemplateCase{"EachListKeyIsIndex", "{#each l}{@key}{/each}", R"({"l":["a","b"]})", "01"},
        TemplateCase{"EachEmptyIsElse", "{#each l}x{else}none{/each}", R"({"l":[]})", "none"},
        TemplateCase{"EachMissingIsElse", "{#each l}x{else}none{/each}", "{}", "none"},
        TemplateCase{"EachOverTextIsElse", "{#each l}x{else}none{/each}", R"({"l":"abc"})", "none"},
        TemplateCase{"EachWithParentPath", "{#each people}{name} ({../title}) {/each}",
                     R"({"title":"T","people":[{"name":"A"},{"name":"B"}]})", "A (T) B (T) "},
        TemplateCase{"EachRoot", "{#each l}{@root.t}{/each}", R"({"t":"r","l":[1,2]})", "rr"},
        TemplateCase{"LoopDataSeenInsideIf", "{#each l}{#if this}{@index}{/if}{/each}", R"({"l":[1,0,2]})",
                     "02"},
        TemplateCase{"NestedEach", "{#each rows}{#each this}{this}{/each};{/each}", R"({"rows":[[1,2],[3]]})",
                     "12;3;"},
        TemplateCase{"LoopDataOutsideLoopIsEmpty", "[{@index}]", "{}", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain name missing from the current context is looked up in the outer ones, so {y} inside
// {#with a} finds the root's y. Writing {this.y} turns that search off and gives empty text. A
// path that breaks off midway or climbs above the root also renders as empty. Brackets hold a
// segment that is no ordinary name, such as one with a blank or a list index: {l.1}{l.[0]} over
// ["a","b"] gives "ba".
INSTANTIATE_TEST_SUITE_P(
    Paths, Renders,
    ::testing::Values(
        TemplateCase{"Dotted", "{a.b.c}", R"({"a":{"b":{"c":"deep"}}})", "deep"},
        TemplateCase{"Slashed", "{a/b}", R"({"a":{"b":"x"}})", "x"},
        TemplateCase{"MissingInTheMiddle", "[{a.x.c}]", R"({"a":{"b":1}})", "[]"},
        TemplateCase{"ListIndex", "{l.1}{l.[0]}", R"({"l":["a","b"]})", "ba"},
        TemplateCase{"LiteralSegment", "{[first name]}", R"({"first name":"Ana"})", "Ana"},
        TemplateCase{"Parent", "{#with a}{../x}{/with}", R"({"x":"outer","a":{"x":"inner"}})", "outer"},
        TemplateCase{"ThisMember", "{#with a}{this.x}{./x}{/with}", R"({"a":{"x":"i"}})", "ii"},
        TemplateCase{"ThisAndDot", "{#with a}{this}{.}{/with}", R"({"a":"v"})", "vv"},
        TemplateCase{"NameFoundInOuterContext", "{#with a}[{y}]{/with}", R"({"a":{},"y":"outer"})",
                     "[outer]"},
        TemplateCase{"ExplicitThisStaysInside", "{#with a}[{this.y}]{/with}", R"({"a":{},"y":"outer"})",
                     "[]"},
        TemplateCase{"ParentBeyondRoot", "[{../../x}]", R"({"x":1})", "[]"},
        TemplateCase{"Lookup", "{lookup names key}", R"({"names":{"a":"A"},"key":"a"})", "A"},
        TemplateCase{"LookupMissing", "[{lookup names \"z\"}]", R"({"names":{"a":"A"}})", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values are printed as they are, with or without the ampersand form. Nested lists are flattened
// with commas and null adds an empty piece, so [1,"a",[2,3],null] ends in a comma: "1,a,2,3,". A
// block, else or comment tag alone on its line takes the whole line with it, indentation and line
// end included, whether or not the block shows. A value tag does not: "x\n{v}\ny" with an empty v
// keeps its blank line. In the escape rows C++ halves the backslashes, so the template has one
// before the brace in the first and two in the second.
INSTANTIATE_TEST_SUITE_P(
    Output, Renders,
    ::testing::Values(TemplateCase{"NoHtmlEscaping", "{v}{&v}", R"({"v":"<a href='x'>&amp;\"</a>"})",
                                   "<a href='x'>&amp;\"</a><a href='x'>&amp;\"</a>"},
                      TemplateCase{"Integer", "{n}", R"({"n":3})", "3"},
                      TemplateCase{"Fraction", "{n}", R"({"n":1.5})", "1.5"},
                      TemplateCase{"IntegralFloat", "{n}", R"({"n":2.0})", "2"},
                      TemplateCase{"Booleans", "{t}/{f}", R"({"t":true,"f":false})", "true/false"},
                      TemplateCase{"NullIsEmpty", "[{n}]", R"({"n":null})", "[]"},
                      TemplateCase{"ListJoined", "{l}", R"({"l":[1,"a",[2,3],null]})", "1,a,2,3,"},
                      TemplateCase{"Object", "{o}", R"({"o":{"a":1}})", "[object Object]"},
                      TemplateCase{"ShortComment", "a{! note }b", "{}", "ab"},
                      TemplateCase{"LongCommentMayHoldBraces", "a{!-- {x} } --}b", "{}", "ab"},
                      TemplateCase{"EscapedBrace", "\\{name}", R"({"name":"Ana"})", "{name}"},
                      TemplateCase{"EscapedBackslash", "\\\\{name}", R"({"name":"Ana"})", "\\Ana"},
                      TemplateCase{"LoneClosingBrace", "a } b", "{}", "a } b"},
                      TemplateCase{"TildeTrimsBothSides", "a  {~name~}\n b", R"({"name":"X"})", "aXb"},
                      TemplateCase{"TildeOnBlocks", "{#if t~}\n  x  \n{~/if}", R"({"t":1})", "x"},
                      TemplateCase{"StandaloneBlockLinesVanish", "Hi\n{#if vip}\nVIP\n{/if}\nBye",
                                   R"({"vip":1})", "Hi\nVIP\nBye"},
                      TemplateCase{"StandaloneBlockLinesVanishWhenFalse", "Hi\n{#if vip}\nVIP\n{/if}\nBye",
                                   "{}", "Hi\nBye"},
                      TemplateCase{"StandaloneElseLine", "{#if a}\nA\n{else}\nB\n{/if}\n", "{}", "B\n"},
                      TemplateCase{"StandaloneIndented", "  {#if a}\nx\n  {/if}\n", R"({"a":1})", "x\n"},
                      TemplateCase{"StandaloneCommentLine", "{! note }\nHello", "{}", "Hello"},
                      TemplateCase{"StandaloneWithCrLf", "Hi\r\n{#if a}\r\nA\r\n{/if}\r\nBye", R"({"a":1})",
                                   "Hi\r\nA\r\nBye"},
                      TemplateCase{"InlineBlockKeepsBlanks", "a {#if t}b{/if} c", R"({"t":1})", "a b c"},
                      TemplateCase{"ValueLineIsNotStandalone", "x\n{v}\ny", R"({"v":""})", "x\n\ny"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  // A fragment of the message, so the wording around it can change without breaking the row.
  std::string message_has;
};

class Refuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Refuses, WithAShortCodeError) {
  // Defines a and l, so rows using these names fail for their syntax and not for a missing value.
  const auto rendered = RenderText(GetParam().text, Json::parse(R"({"a":1,"l":[1]})"));
  // The rendered text is streamed only if this assertion fails, which is when a result exists to
  // be read.
  ASSERT_FALSE(rendered.ok()) << "template: " << GetParam().text << " gave " << *rendered;
  EXPECT_EQ(rendered.error().code, "shortcode");
  EXPECT_NE(rendered.error().text.find(GetParam().message_has), std::string::npos) << rendered.error().text;
}

// A chain must be closed by the name that opened it, not by its last link: after {#if a}x{else
// unless a}y the tag {/unless} is refused. A long comment needs --} to end, so a single brace
// leaves it open. A name followed by an argument is a helper call, which makes {shout a} an error
// although an unknown name alone would render as empty text. An opening brace in ordinary prose,
// as in "price {50% off", starts a code and fails when nothing closes it.
INSTANTIATE_TEST_SUITE_P(
    Templates, Refuses,
    ::testing::Values(
        ErrorCase{"IfWithoutArgument", "{#if}x{/if}", "exactly one argument"},
        ErrorCase{"IfWithTwoArguments", "{#if a a}x{/if}", "exactly one argument"},
        ErrorCase{"EachWithoutArgument", "{#each}x{/each}", "exactly one argument"},
        ErrorCase{"IfWithoutBlock", "{if a}", "block helper"},
        ErrorCase{"ElseOutsideABlock", "x{else}y", "else outside a block"},
        ErrorCase{"TwoElses", "{#if a}x{else}y{else}z{/if}", "one else"},
        ErrorCase{"CloseWithoutOpen", "x{/if}", "closes no block"},
        ErrorCase{"MismatchedClose", "{#if a}x{/unless}", "does not close"},
        ErrorCase{"ChainClosedByTheLink", "{#if a}x{else unless a}y{/unless}", "does not close"},
        ErrorCase{"NeverClosed", "{#if a}x", "never closed"}, ErrorCase{"Partial", "{>footer}", "partials"},
        ErrorCase{"BlockParameters", "{#each l as |x|}{x}{/each}", "block parameters"},
        ErrorCase{"HashArgument", "{#if a includeZero=true}x{/if}", "hash arguments"},
        ErrorCase{"SubExpression", "{#if (a)}x{/if}", "sub-expressions"},
        ErrorCase{"DoubleBraces", "{{a}}", "double braces"},
        ErrorCase{"UnclosedComment", "{!-- never ends }", "no closing brace"},
        ErrorCase{"UnclosedCode", "price {50% off", "no closing brace"},
        ErrorCase{"EmptyDotSegment", "{a..b}", "invalid name"},
        ErrorCase{"ThisInTheMiddle", "{a.this}", "invalid name"}, ErrorCase{"BareAt", "{@}", "invalid name"},
        ErrorCase{"UnknownHelper", "{shout a}", "missing helper \"shout\""},
        ErrorCase{"UnknownBlockHelper", "{#shout a}x{/shout}", "missing helper"},
        ErrorCase{"LookupWithOneArgument", "{lookup a}", "lookup needs"},
        ErrorCase{"TextAsName", "{\"a\":1}", "starts with a name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShortCodeLimits, OutputLargerThanTheLimitIsRefused) {
  // A small context with a large product: ten items looped inside ten items print the 200 KiB text
  // 100 times, about 20 MB. Inside the inner loop ../../s climbs over both loop items to the root.
  Json context = {{"items", Json::array()}, {"s", std::string(200 * 1024, 'x')}};
  for (int i = 0; i < 10; ++i) context["items"].push_back(i);
  const auto rendered = RenderText("{#each items}{#each ../items}{../../s}{/each}{/each}", context);
  ASSERT_FALSE(rendered.ok());
  EXPECT_NE(rendered.error().text.find("longer than"), std::string::npos) << rendered.error().text;
}

TEST(ShortCodeLimits, LoopsBeyondTheStepBudgetAreRefused) {
  Json context = {{"items", Json::array()}};
  for (int i = 0; i < 2000; ++i) context["items"].push_back(i);
  // The loop body is empty, so the output limit can't be what stops it: 2000 rounds have to be
  // counted against the 1000 steps allowed here.
  const auto rendered = RenderText("{#each items}{/each}", context, Limits{.max_steps = 1000});
  ASSERT_FALSE(rendered.ok());
  EXPECT_NE(rendered.error().text.find("too many steps"), std::string::npos);
}

TEST(ShortCodeLimits, NestingCountsElseIfLinks) {
  // Builds one #if with the given number of else-if links and a single closing tag. Each link
  // counts as a further level, so 31 links make 32 levels and pass, while 32 links make 33 and are
  // refused, although the text looks flat.
  const auto chain = [](int links) {
    std::string text = "{#if a}A";
    for (int i = 0; i < links; ++i) text += "{else if b}B";
    return text + "{/if}";
  };
  EXPECT_TRUE(RenderText(chain(31), Json::object()).ok());
  EXPECT_FALSE(RenderText(chain(32), Json::object()).ok());
}

TEST(ShortCodeLimits, RandomTextsNeverCrash) {
  // Texts drawn from the language's own characters reach every parser and renderer branch.
  constexpr std::string_view kAlphabet = "{}{}#/^!~\\.@-&[]\"' \nifelsunwthachlokp01a";
  // The fixed seed makes a failure repeatable. Taking the remainder of the generator's output, and
  // not a standard distribution, keeps the texts the same on every platform, because the standard
  // fixes the engine's sequence but not how distributions use it.
  std::mt19937 random(20261215);
  // The member called "if" shares its name with a block helper, and l mixes a text with an object,
  // so that random names meet values of different kinds.
  const Json context = Json::parse(R"({"a":1,"if":[1,2],"l":["x",{"a":2}],"o":{"k":"v"}})");
  std::size_t rendered = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = random() % 48;
    for (std::size_t i = 0; i < length; ++i) text += kAlphabet[random() % kAlphabet.size()];
    const auto result = RenderText(text, context);
    // Either outcome is fine for a random text, but a refusal must carry the usual error code.
    if (result.ok())
      ++rendered;
    else
      EXPECT_EQ(result.error().code, "shortcode") << text;
  }
  // Guards against an empty success: if each text were refused, the loop would never have tried
  // the renderer.
  EXPECT_GT(rendered, 0u);
}

// ---- through the message API: single braces, flat variables ----

TEST(RenderShortCodeBlocks, IfElseWithMessageVariables) {
  // The first call sets vip and leaves paid out, so both blocks show their first part. The second
  // does the reverse, and the hidden #unless leaves the comma and blank before it in place: "Hello
  // Bo, ".
  const std::string text =
      "{#if vip}Dear VIP {name}{else}Hello {name}{/if}, {#unless paid}please pay{/unless}";
  EXPECT_EQ(RenderShortCode(text, {{"vip", "1"}, {"name", "Ana"}}).value(), "Dear VIP Ana, please pay");
  EXPECT_EQ(RenderShortCode(text, {{"name", "Bo"}, {"paid", "yes"}}).value(), "Hello Bo, ");
}

TEST(RenderShortCodeBlocks, ElseIsNoLongerAVariable) {
  // With x missing, {else} splits the block and gives "b"; a variable of that name is not printed.
  EXPECT_EQ(RenderShortCode("{#if x}a{else}b{/if}", {{"else", "oops"}}).value(), "b");
}

TEST(RenderShortCodeBlocks, OutputBoundHolds) {
  // One copy of 600 KiB passes and two, 1200 KiB, do not. The bound is on the text produced, since
  // the second template is only six characters long and uses the same variable.
  const std::string big(600 * 1024, 'x');
  EXPECT_TRUE(RenderShortCode("{v}", {{"v", big}}).ok());
  EXPECT_FALSE(RenderShortCode("{v}{v}", {{"v", big}}).ok());
}

}  // namespace
}  // namespace zelvora::helper::shortcode
