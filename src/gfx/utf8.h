#pragma once
// Validating UTF-8 decoder: an ill-formed sequence consumes its longest well-formed
// beginning and yields code point 0 with valid = 0.
#include <cstddef>
#include <cstdint>

// Decodes the character at *pos and advances *pos past it. Returns 1 when a
// character (valid or not) was consumed, -1 at the end of the text.
int utf8_get_next_char(const unsigned char* text, size_t length, size_t* pos, int* valid, uint32_t* codePoint);
