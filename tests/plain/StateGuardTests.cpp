// The guard in front of the framework's XML reader: what it refuses, and that it
// refuses nothing the writer produces (the framework's own writer is tried in
// StateGuardWriterTests, which needs the framework).

#include "StateBlob.h"
#include "StateGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Wraps the text in a whole state blob first, so each case goes through the stored length as well
// as the text.
bool safe (const std::string& text)
{
    const auto blob = corvane::testing::stateBlob (text);
    return corvane::stateTextIsSafeToParse (blob.data(), static_cast<int> (blob.size()));
}

// Puts each new end tag in front of the earlier ones, so the tags close in reverse order: nested
// (2) gives E0, E1, /E1, /E0. Depth 8 must pass and depth 9 must be refused, which fixes the limit
// from both sides.
std::string nested (int depth)
{
    std::string open, close;
    for (int level = 0; level < depth; ++level)
    {
        open += "<E" + std::to_string (level) + " a=\"1\">";
        close = "</E" + std::to_string (level) + ">" + close;
    }
    return open + close;
}

// Most cases put their odd piece between this pair, so that the piece alone decides the answer.
const std::string root = "<CORVANE_CORVANE>";
const std::string end = "</CORVANE_CORVANE>";
} // namespace

TEST (StateGuard, RefusesWhatTheWriterNeverEmits)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The cases without an end tag stop in the middle of a token, to check that the guard copes
    // with the text running out there. Several values sit just past a limit: &#x110000; is one
    // above the last Unicode character, and &#00000065; would be a plain "A" but for its eight
    // digits.
    const Case cases[] {
        { "document type", "<!DOCTYPE a [<!ENTITY e \"x\">]>" + root + "&e;" + end },
        { "comment", root + "<!-- hi -->" + end },
        { "CDATA", root + "<![CDATA[x]]>" + end },
        { "instruction inside", root + "<?x?>" + end },
        { "declared entity", root + "<P v=\"&e;\"/>" + end },
        { "bare ampersand", root + "a & b" + end },
        { "ampersand at the end", root + "&" },
        { "upper-case named entity", root + "&AMP;" + end },
        { "reference without ';'", root + "<P v=\"&#65\"/>" + end },
        { "hex reference cut off", root + "<P v=\"&#x" },
        { "decimal reference cut off", root + "<P v=\"&#12" },
        { "reference with no digits", root + "&#;" + end },
        { "reference to character 0", root + "&#0;" + end },
        { "reference past Unicode", root + "&#x110000;" + end },
        { "reference to a surrogate", root + "&#xD800;" + end },
        { "reference with too many digits", root + "&#00000065;" + end },
        { "'<' in a value", root + "<P v=\"<\"/>" + end },
        { "unquoted value", root + "<P v=1/>" + end },
        { "unmatched quote", root + "<P v=\"1/>" + end },
        { "attribute without '='", root + "<P v/>" + end },
        { "attributes run together", root + "<P a=\"1\"b=\"2\"/>" + end },
        { "space after '<'", root + "< P/>" + end },
        { "tag without name", root + "<>" + end },
        { "end tag above the root", root + end + "</X>" },
        { "end tag without '>'", root + "</CORVANE_CORVANE" },
        { "nine levels", nested (9) },
        { "deep nesting, unclosed", root +
                                        []
                                        {
                                            std::string s;
                                            // Opens 6000 elements and closes none, so the refusal
                                            // has to come from the start tags alone.
                                            for (int i = 0; i < 6000; ++i)
                                                s += "<a>";
                                            return s;
                                        }() },
        { "broken UTF-8", root + "\xe2\x82" + end },
        // RFC 3629's edges: each one byte past what a proper sequence may hold.
        { "overlong two bytes", root + "\xc1\xbf" + end },
        { "overlong three bytes", root + "\xe0\x80\x80" + end },
        { "overlong four bytes", root + "\xf0\x8f\xbf\xbf" + end },
        { "encoded surrogate", root + "\xed\xa0\x80" + end },
        { "past U+10FFFF", root + "\xf4\x90\x80\x80" + end },
        { "lead byte past F4", root + "\xf5\x80\x80\x80" + end },
        { "binary attribute", root + "<PARAM id=\"bpm\" value=\"100\" base64:x=\"-1.\"/>" + end },
        { "binary value", root + "<PARAM id=\"bpm\" base64:value=\"200000000.\"/>" + end },
        { "binary attribute of the root", "<CORVANE_CORVANE base64:a=\"2147483647.\">" + end },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (safe (c.text)) << c.name;
}

TEST (StateGuard, PassesWhatTheWriterEmits)
{
    // These are the near neighbours of the refused cases. The bytes ed 9f bf are U+D7FF, the last
    // character before the surrogates, while ed a0 80 is refused above. &#1114111; is U+10FFFF in
    // seven digits. The base64 prefix counts only in lower case, at the start of the name and with
    // its colon.
    const std::string cases[] {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n" + root + "<PARAM id=\"bpm\" value=\"87.0\"/>" + end, "  <?xml version=\"1.0\"?>" + root + end,
        root + "<P v='single &amp; &lt;&gt;&quot;&apos;' w=\"&#10;&#x1F3B8;&#1114111;\"/>" + end, root + "text &amp; more > less\r\n" + end, nested (8),
        // The first and last characters of each UTF-8 length, and around the surrogates.
        root + "<P v=\"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\"/>" + end,
        // Only the prefix itself makes an attribute binary.
        root + "<P base64=\"1\" xbase64:y=\"-1.\" Base64:z=\"-1.\"/>" + end,
        "", // nothing to parse: the framework refuses it itself
    };

    for (const auto& text : cases)
        EXPECT_TRUE (safe (text)) << text;

    // A stored length that ends the text before the bad part: the framework never reads it.
    auto blob = corvane::testing::stateBlob (root + end + "<!DOCTYPE");
    // Overwrites the low byte of the stored length. One byte is enough because root and end make
    // 17 + 18 = 35; the text that was stored is 44 long. The blob keeps its full size in the call
    // below.
    blob[4] = static_cast<std::uint8_t> (root.size() + end.size());
    EXPECT_TRUE (corvane::stateTextIsSafeToParse (blob.data(), static_cast<int> (blob.size())));
}

TEST (StateGuard, BoundsOnlyExponentsTooLongToMatter)
{
    // An exponent is cut to 9999 by its value, not its length: 0000000000005 stays as it is, while
    // 99999 does not. Sign and letter case are kept, and a later exponent in the same text is
    // bounded too. The cut changes no result here, since a double ends near 1e308: 1e9999 is
    // already infinite and 2E-9999 already zero.
    const std::pair<std::string, std::string> cases[] {
        { "1e99999", "1e9999" },
        { "1e+0000000000005", "1e+0000000000005" },
        { "2E-123456", "2E-9999" },
        { "1.5e0002", "1.5e0002" },
        { "77e1e99999999", "77e1e9999" },
        { "loud", "loud" },
        { "e", "e" },
        { "", "" },
    };

    for (const auto& [in, out] : cases)
        EXPECT_EQ (corvane::withBoundedExponents (in), out) << in;
}
