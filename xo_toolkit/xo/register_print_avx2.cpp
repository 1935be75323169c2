// The 256-bit register printers. Only these functions are built for AVX2, and
// they call nothing inline from a header: they store the register and hand the
// bytes to the plain formatter.

#include "xo/register_print.h"

XO_AVX2 std::string stringify_m256i(__m256i v)
{
    unsigned char bytes[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), v);
    return xo::register_text(bytes, 32);
}

XO_AVX2 std::string stringify_m256i(const char* name, __m256i v)
{
    unsigned char bytes[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), v);
    return xo::named_register_text(name, bytes, 32);
}

XO_AVX2 void print_m256i(__m256i v)
{
    unsigned char bytes[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), v);
    xo::print_register(bytes, 32);
}
