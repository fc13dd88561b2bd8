// UTF-8 and UTF-16 text: a path or name widened to UTF-16 (bytes that are
// not UTF-8 are widened one by one) and back to UTF-8.
#pragma once

#include <string>

std::u16string WidenUtf8(const std::string& text);
std::string NarrowToUtf8(const std::u16string& text);
