#pragma once

// Guards in front of the framework's XML and number readers. A saved state comes
// from a project or preset file, which anybody can write; these readers were made
// for trusted text and can be made to crash, loop for ever or overflow. Each guard
// refuses only what the framework's own writer never produces.
//
// Plain C++: no framework header, nothing of the project above it.

#include <cstddef>
#include <string>

namespace corvane
{
/** The product's state is two elements deep; a few more levels leave room for what a
    later build may add, and keep the reader's recursion (about 320 bytes of stack a
    level) to a few kilobytes on a host's small worker-thread stack. */
inline constexpr int maxStateElementDepth = 8;

/** Checks the XML text of a state blob in the framework's XML-in-binary layout (magic,
    length, text), as the framework's getXmlFromBinary would take it: the bytes after the
    first eight, up to the stored length or the end of the blob or the first zero byte.
    True when the framework's reader can take that text safely: UTF-8 complete and
    proper (RFC 3629); no `<!` (document type, entity declarations, comments, CDATA); no processing
    instruction but a declaration at the very start; every `&` one of the five named
    entities or a complete numeric reference to a character; tags well formed with quoted
    attribute values, none named "base64:..." (the tree reader would decode it into a
    block of whatever size it states); elements at most maxStateElementDepth deep. Blobs
    of eight bytes or fewer carry no text: the framework reads nothing from them, so
    they pass. */
bool stateTextIsSafeToParse (const void* blob, int sizeInBytes) noexcept;

/** The same checks on XML text stored as it is (a settings file, say): the bytes up to
    `sizeInBytes` or the first zero byte. */
bool xmlTextIsSafeToParse (const void* text, std::size_t sizeInBytes) noexcept;

/** The framework's number reader gathers the digits of an exponent in an int, which a long
    enough run overflows (undefined behaviour). Four digits already make any number read
    as zero or infinity, so a longer exponent is cut to 9999 first: the same result. */
std::string withBoundedExponents (std::string number);
} // namespace corvane
