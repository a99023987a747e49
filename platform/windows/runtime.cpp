// Small stand-ins for two parts of the static C++ runtime that the Windows programs would otherwise carry
// whole. Linked only into the programs themselves (see platform/CMakeLists.txt).
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

// The default handler names the exception's type before it aborts: it brings the whole demangler and a
// printf. A program without a console shows nothing of that; it aborts just the same.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx

namespace {

// What the containers and strings throw on misuse or on a size beyond their limit. The runtime's own
// classes for these keep their text in a second string type with all its code; the program catches
// them only as std::exception, and the text is the library's fixed message.
class ELibraryError : public std::exception {
public:
    explicit ELibraryError(const char* text) noexcept : FText(text) {}
    const char* what() const noexcept override { return FText; }

private:
    const char* FText;
};

} // namespace

// The library's throw points, one per exception it raises; the program defines all of them so that the
// runtime's own set, and what it pulls in, stays out.
namespace std {
void __throw_bad_exception() {
    throw std::bad_exception();
}
void __throw_bad_alloc() {
    throw std::bad_alloc();
}
void __throw_bad_array_new_length() {
    throw std::bad_array_new_length();
}
void __throw_bad_cast() {
    throw std::bad_cast();
}
void __throw_bad_typeid() {
    throw std::bad_typeid();
}
void __throw_logic_error(const char* text) {
    throw ELibraryError(text);
}
void __throw_domain_error(const char* text) {
    throw ELibraryError(text);
}
void __throw_invalid_argument(const char* text) {
    throw ELibraryError(text);
}
void __throw_length_error(const char* text) {
    throw ELibraryError(text);
}
void __throw_out_of_range(const char* text) {
    throw ELibraryError(text);
}
// The text is a format whose values are not filled in: enough to tell which check failed.
void __throw_out_of_range_fmt(const char* format, ...) {
    throw ELibraryError(format);
}
void __throw_runtime_error(const char* text) {
    throw ELibraryError(text);
}
void __throw_range_error(const char* text) {
    throw ELibraryError(text);
}
void __throw_overflow_error(const char* text) {
    throw ELibraryError(text);
}
void __throw_underflow_error(const char* text) {
    throw ELibraryError(text);
}
} // namespace std

#if !defined(__SEH__) && !defined(__USING_SJLJ_EXCEPTIONS__)
// With DWARF unwinding, the link-time optimiser gives functions that only clean up the C language's
// personality routine instead of C++'s, which brings a second one from the runtime (1.5 KB). C++'s
// reads the same tables and handles their clean-ups just as well, so the C name leads to it.
#include <unwind.h>

extern "C" _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                    _Unwind_Exception*, _Unwind_Context*);

extern "C" __attribute__((used)) _Unwind_Reason_Code __gcc_personality_v0(int version, _Unwind_Action actions,
                                                                          _Unwind_Exception_Class kind,
                                                                          _Unwind_Exception* exception,
                                                                          _Unwind_Context* context) {
    return __gxx_personality_v0(version, actions, kind, exception, context);
}
#endif

// The start-up code applies the linker's pseudo-relocations, made only where a program reads data
// (not functions) straight out of a DLL. These programs import functions alone, so the list is empty;
// the runtime's routine for it brings its section walker and its error printing (3 KB). Should the list
// ever fill, the program stops at once rather than run with unrelocated data.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__;
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST_END__;

extern "C" void _pei386_runtime_relocator() {
    if (&__RUNTIME_PSEUDO_RELOC_LIST__ != &__RUNTIME_PSEUDO_RELOC_LIST_END__)
        std::abort();
}

// The hook for errors of the math library's functions: the runtime's prints them to the standard error
// stream, bringing fprintf. The programs call none of those functions; 0 asks for the default handling.
struct _exception;
extern "C" int _matherr(struct _exception*) {
    return 0;
}
