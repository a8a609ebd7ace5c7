#pragma once
// The one line that describes a launch: fixed texts and numbers, put together in place. It never
// allocates and never fails; what does not fit is cut at the line's end.

#include <cstddef>

namespace kestrel
{

class CLaunchDescription
{
public:
    // Room for the longest description with its numbers; a report takes no more.
    static constexpr std::size_t kCapacity = 256;

    CLaunchDescription() noexcept { m_text[0] = '\0'; }
    CLaunchDescription(const CLaunchDescription&) = delete;
    CLaunchDescription& operator=(const CLaunchDescription&) = delete;

    const char* c_str() const noexcept { return m_text; }

    CLaunchDescription& Append(const char* text) noexcept;

    // Appends `pattern` with its numbers in place: each # takes the next of `numbers` as a count,
    // its thousands grouped with commas (6,041 characters); each % takes it as it is (an error
    // code, a result).
    CLaunchDescription& Format(const char* pattern, const std::size_t* numbers) noexcept;

private:
    void AppendCharacter(char c) noexcept;
    void AppendDigits(std::size_t number, bool grouped) noexcept;

    char m_text[kCapacity]; // only as far as the terminating zero is ever read
    std::size_t m_length = 0;
};

} // namespace kestrel
