#pragma once

// A state blob in the framework's XML-in-binary layout, made by hand so a test
// can put any bytes into it: magic, the text's length, the text, a zero byte.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::testing
{
inline std::vector<std::uint8_t> stateBlob (const std::string& text)
{
    std::vector<std::uint8_t> blob { 0x56, 0x43, 0x32, 0x21 }; // 0x21324356, little-endian
    const auto length = static_cast<std::uint32_t> (text.size());

    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back (static_cast<std::uint8_t> (length >> shift));

    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}
} // namespace corvane::testing
