# Sourced by ./run and the end-to-end suite: a Wine prefix and a display for the Windows build.

brantor_wine_env() {
    # $1: the prefix folder (created on first use, which takes Wine 10-20 s)
    export WINEPREFIX="$1"
    export WINEARCH=win64
    export WINEDEBUG=-all
    # Without winedbg an unhandled exception ends the program instead of hanging the run.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
    # Without it every 32-bit process under qemu-user spends about a minute in Wine's start-up memory
    # reservation; smaller values fail. 64-bit processes never read it.
    export QEMU_RESERVED_VA=0x81000000
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "creating Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        "$(brantor_wine_binary)" wineboot --init >/dev/null 2>&1 || true
        wineserver --wait || true
    fi
}

# A throw-away Wine session for one test run: a work folder in /tmp named after $1, with the prefix and the
# home folder inside it, and one Wine server for the whole run, so that no program starts while the last
# one's server shuts down. Sets BRANTOR_WINE_WORK; everything goes when the shell exits.
brantor_wine_session() {
    BRANTOR_WINE_WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    trap 'WINEPREFIX="$BRANTOR_WINE_WORK/prefix" wineserver -k 2>/dev/null || true; rm -rf "$BRANTOR_WINE_WORK"' EXIT
    # A new prefix links the user's Documents, Desktop and the like to $HOME: keep them inside the work
    # folder, so that what a test writes there never reaches the real home.
    export HOME="$BRANTOR_WINE_WORK/home"
    mkdir -p "$HOME"
    brantor_wine_env "$BRANTOR_WINE_WORK/prefix"
    wineserver --persistent
}

# The 64-bit loader itself: once wine32 is installed, Debian's wine and wineboot wrappers start the
# 32-bit loader even for 64-bit programs, which is slow under emulation and fails without it.
brantor_wine_binary() {
    echo /usr/lib/wine/wine64
}

# Runs "$@" with a display: the current one, or a virtual one from Xvfb.
brantor_with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    fi
}
