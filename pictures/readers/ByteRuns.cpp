/*
 * Expands count-prefixed runs until the output is full, ignoring any input left over; a size of
 * zero succeeds without reading.
 */
#include "pictures/readers/Decoders.h"

#include <algorithm>
#include <cstring>

bool Decoders::UnpackRuns(const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst, std::size_t size,
                          TRunCoding coding)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < size) {
        if (in >= srcSize)
            return false;
        // The signed cast turns byte 0xFD into -3: PackBits repeats the next byte 4 times, Rla
        // copies 3 bytes.
        const int n = static_cast<std::int8_t>(src[in++]);
        if (coding == TRunCoding::PackBits && n == -128)
            continue;
        const bool copy = coding == TRunCoding::PackBits ? n >= 0 : n < 0;
        const std::size_t count = coding == TRunCoding::PackBits ? (copy ? n + 1 : 1 - n) : (copy ? -n : n + 1);
        if (copy) {
            // A copy cut short by the input still writes what is there; the next pass returns
            // false if the output isn't full.
            const std::size_t available = std::min(count, srcSize - in);
            const std::size_t take = std::min(available, size - out);
            std::memcpy(dst + out, src + in, take);
            in += available;
            out += take;
        } else {
            if (in >= srcSize)
                return false;
            const std::size_t take = std::min(count, size - out);
            std::memset(dst + out, src[in++], take);
            out += take;
        }
    }
    return true;
}
