// Upper case of the single-byte code page Windows-1252, the ANSI code page of this host.
#pragma once

namespace kernel {

constexpr char UpperOf(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) // not the division sign
        return static_cast<char>(u - 0x20);
    switch (u) {
    case 0x9A: // s caron
    case 0x9C: // oe
    case 0x9E: // z caron
        return static_cast<char>(u - 0x10);
    case 0xFF: // y diaeresis
        return static_cast<char>(0x9F);
    default:
        return c;
    }
}

} // namespace kernel
