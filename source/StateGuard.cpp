#include "StateGuard.h"

#include <algorithm>
#include <cstdint>

namespace corvane
{
namespace
{
/** The XML text of a blob, read the way the framework reads it: a zero byte ends it. */
class Text
{
public:
    Text (const std::uint8_t* bytes, std::int64_t size) noexcept
        : text (bytes),
          length (size)
    {
        for (std::int64_t i = 0; i < length; ++i)
            if (text[i] == 0)
            {
                length = i;
                break;
            }
    }

    std::uint8_t operator[] (std::int64_t i) const noexcept { return i < length ? text[i] : 0; }

    std::int64_t size() const noexcept { return length; }

private:
    const std::uint8_t* text;
    std::int64_t length;
};

/** The framework's XML reader steps over a multi-byte character by its lead byte alone,
    so a truncated or broken sequence can carry it past the end of the text. Checked as
    RFC 3629 has it: no overlong form, no encoded surrogate, nothing above U+10FFFF, which
    the second byte's range after each lead byte rules out. */
bool isProperUtf8 (const Text& text) noexcept
{
    for (std::int64_t i = 0; i < text.size();)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        std::uint8_t low = 0x80, high = 0xBF; // the range of the byte after the lead

        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // below: overlong
            high = lead == 0xED ? 0x9F : 0xBF; // above: a surrogate
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;  // below: overlong
            high = lead == 0xF4 ? 0x8F : 0xBF; // above: past U+10FFFF
        }
        else
            return false;

        if (i + extra >= text.size() || text[i + 1] < low || text[i + 1] > high)
            return false;

        for (int k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xC0) != 0x80)
                return false;

        i += 1 + extra;
    }

    return true;
}

bool isSpace (std::uint8_t c) noexcept { return c == ' ' || (c >= 9 && c <= 13); } // as the framework's reader skips

// The framework's identifier characters, ASCII only: no name the product writes has others.
bool isNameChar (std::uint8_t c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
}

int hexDigit (std::uint8_t c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** A structural scan of the text as the framework's reader would walk it, accepting only
    the shapes its writer produces; it stops at the first thing it cannot vouch for. */
class Scan
{
public:
    explicit Scan (const Text& t) noexcept
        : text (t)
    {}

    bool run() noexcept
    {
        skipSpace();

        // The writer's declaration comes first; the reader skips it unparsed.
        if (text[i] == '<' && text[i + 1] == '?' && ! skipDeclaration())
            return false;

        while (i < text.size())
        {
            const auto c = text[i];

            if (c == '<')
            {
                if (! tag())
                    return false;
            }
            else if (c == '&')
            {
                if (! reference())
                    return false;
            }
            else
            {
                ++i;
            }
        }

        return true;
    }

private:
    void skipSpace() noexcept
    {
        while (isSpace (text[i]))
            ++i;
    }

    bool skipDeclaration() noexcept
    {
        for (i += 2; i + 1 < text.size(); ++i)
            if (text[i] == '?' && text[i + 1] == '>')
            {
                i += 2;
                return true;
            }

        return false;
    }

    bool name() noexcept
    {
        const auto start = i;

        while (isNameChar (text[i]))
            ++i;

        return i > start;
    }

    /** At '<': an end tag, or a start tag with its attributes. Anything after "<!" (a
        document type with its entities, a comment, CDATA) or "<?" is refused: the writer
        emits none of them, and the reader recurses, loops or runs away on some. */
    bool tag() noexcept
    {
        ++i;

        if (text[i] == '/')
        {
            ++i;

            if (! name())
                return false;

            skipSpace();

            if (text[i] != '>' || depth == 0)
                return false;

            ++i;
            --depth;
            return true;
        }

        if (! name() || ++depth > maxStateElementDepth)
            return false;

        for (;;)
        {
            const auto hadSpace = isSpace (text[i]);
            skipSpace();

            if (text[i] == '/' && text[i + 1] == '>')
            {
                i += 2;
                --depth;
                return true;
            }

            if (text[i] == '>')
            {
                ++i;
                return true;
            }

            const auto nameStart = i;

            if (! hadSpace || ! name() || isBinaryAttribute (nameStart))
                return false;

            skipSpace();

            if (text[i] != '=')
                return false;

            ++i;
            skipSpace();

            if (! quotedValue())
                return false;
        }
    }

    /** The framework's tree reader decodes an attribute named "base64:..." into a block
        of the size its value states before reading the value itself, so a few bytes can
        make it allocate gigabytes or throw. The writer uses the prefix only for binary
        properties, which no parameter has. */
    bool isBinaryAttribute (std::int64_t nameStart) const noexcept
    {
        static constexpr char prefix[] = "base64:";

        for (std::int64_t k = 0; prefix[k] != 0; ++k)
            if (text[nameStart + k] != static_cast<std::uint8_t> (prefix[k]))
                return false;

        return true;
    }

    bool quotedValue() noexcept
    {
        const auto quote = text[i];

        if (quote != '"' && quote != '\'')
            return false;

        for (++i; i < text.size();)
        {
            const auto c = text[i];

            if (c == quote)
            {
                ++i;
                return true;
            }

            if (c == '<') // the writer escapes it
                return false;

            if (c == '&')
            {
                if (! reference())
                    return false;
            }
            else
            {
                ++i;
            }
        }

        return false; // unmatched quote: the reader would run to the end
    }

    /** At '&': one of the five named entities, or a numeric reference that the writer could
        have made, complete with its ';' and naming a character. Anything else the reader
        would look up in a document type, or read past the end of the text. */
    bool reference() noexcept
    {
        ++i;

        for (const auto* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            std::int64_t k = 0;

            while (entity[k] != 0 && text[i + k] == static_cast<std::uint8_t> (entity[k]))
                ++k;

            if (entity[k] == 0)
            {
                i += k;
                return true;
            }
        }

        if (text[i] != '#')
            return false;

        ++i;
        const auto hex = text[i] == 'x' || text[i] == 'X';

        if (hex)
            ++i;

        // Seven decimal or six hex digits hold every character; the reader takes no more.
        const int base = hex ? 16 : 10, maxDigits = hex ? 6 : 7;
        std::uint32_t code = 0;
        int digits = 0;

        for (;; ++i, ++digits)
        {
            const auto d = hex ? hexDigit (text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);

            if (d < 0)
                break;

            if (digits == maxDigits)
                return false;

            code = code * static_cast<std::uint32_t> (base) + static_cast<std::uint32_t> (d);
        }

        if (digits == 0 || text[i] != ';')
            return false;

        ++i;
        return code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }

    const Text& text;
    std::int64_t i = 0;
    int depth = 0;
};
} // namespace

bool stateTextIsSafeToParse (const void* blob, int sizeInBytes) noexcept
{
    if (blob == nullptr || sizeInBytes <= 8)
        return true; // the framework reads nothing from it

    const auto* bytes = static_cast<const std::uint8_t*> (blob);
    const auto stored = static_cast<std::uint32_t> (bytes[4]) | static_cast<std::uint32_t> (bytes[5]) << 8 | static_cast<std::uint32_t> (bytes[6]) << 16
                        | static_cast<std::uint32_t> (bytes[7]) << 24;
    return xmlTextIsSafeToParse (bytes + 8, std::min<std::size_t> (stored, static_cast<std::size_t> (sizeInBytes) - 8));
}

bool xmlTextIsSafeToParse (const void* text, std::size_t sizeInBytes) noexcept
{
    if (text == nullptr)
        return true;

    const Text t (static_cast<const std::uint8_t*> (text), static_cast<std::int64_t> (sizeInBytes));
    return isProperUtf8 (t) && Scan (t).run();
}

std::string withBoundedExponents (std::string s)
{
    for (auto e = s.find_first_of ("eE"); e != std::string::npos; e = s.find_first_of ("eE", e + 1))
    {
        auto digits = e + 1;
        if (digits < s.size() && (s[digits] == '+' || s[digits] == '-'))
            ++digits;

        auto end = digits;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;

        auto significant = digits;
        while (significant < end && s[significant] == '0')
            ++significant;

        if (end - significant > 4)
            s.replace (digits, end - digits, "9999");
    }

    return s;
}
} // namespace corvane
