// Raises each kind of failure the standard library raises inside the programs, with the programs' own
// runtime parts linked in, and prints how each was caught: "<case>: <type> <what>". With the argument
// "terminate" it throws out of a noexcept function instead.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

template <typename Action> void Try(const char* name, Action action) {
    try {
        action();
        std::printf("%s: nothing thrown\n", name);
    } catch (const std::bad_alloc& error) {
        std::printf("%s: bad_alloc %s\n", name, error.what());
    } catch (const std::exception& error) {
        std::printf("%s: exception %s\n", name, error.what());
    }
}

void Throw() {
    throw std::bad_alloc();
}

// Called through a pointer the compiler cannot follow, so that it cannot see the throw coming.
void (*volatile Thrower)() = Throw;

void ThrowThrough() noexcept {
    Thrower();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "terminate") == 0) {
        ThrowThrough();
        return 0;
    }
    volatile std::size_t beyond = 5;
    Try("substr", [&] { std::string("abc").substr(beyond); });
    Try("reserve", [] { std::vector<char>().reserve(std::vector<char>().max_size() + 1); });
    Try("new", [] { std::vector<char>(std::vector<char>().max_size()); });
    Try("string", [] { std::string(static_cast<const char*>(nullptr)); });
    std::fflush(stdout);
    return 0;
}
