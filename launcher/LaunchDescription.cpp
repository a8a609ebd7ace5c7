/*
 * Builds a launch description in place: each character passes through AppendCharacter, which keeps
 * the text zero-terminated and drops what goes past the buffer, and each number is written as
 * decimal digits.
 */
#include "LaunchDescription.h"

namespace kestrel
{

CLaunchDescription& CLaunchDescription::Append(const char* text) noexcept
{
    while (*text != '\0')
        AppendCharacter(*text++);
    return *this;
}

CLaunchDescription& CLaunchDescription::Format(const char* pattern, const std::size_t* numbers) noexcept
{
    for (; *pattern != '\0'; ++pattern)
    {
        if (*pattern == '#' || *pattern == '%')
            AppendDigits(*numbers++, *pattern == '#');
        else
            AppendCharacter(*pattern);
    }
    return *this;
}

void CLaunchDescription::AppendCharacter(char c) noexcept
{
    // One slot stays free for the terminator; past that the character is dropped, but the zero is
    // still rewritten at the end.
    if (m_length + 1 < kCapacity)
        m_text[m_length++] = c;
    m_text[m_length] = '\0';
}

void CLaunchDescription::AppendDigits(std::size_t number, bool grouped) noexcept
{
    char digits[32]; // 20 digits and 6 commas at most, written backwards
    std::size_t length = 0;
    do
    {
        // A comma goes in before every fourth character written: 6041 is written as 1, 4, 0, a
        // comma, then 6, which reads back as 6,041.
        if (grouped && length % 4 == 3)
            digits[length++] = ',';
        digits[length++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (length > 0)
        AppendCharacter(digits[--length]);
}

} // namespace kestrel
