// The kind of installer that delivered this copy of the program. The packaging step finds this
// text in its copy of the executable and overwrites the last three letters (DEB for the Debian
// package); a copy that was never packaged keeps UNK, which names no kind. Volatile, so that
// every read sees the bytes in the file rather than a value folded in at compile time; kept by
// the linker even while nothing reads it yet.
extern "C" {
[[gnu::used]] volatile char tarvo_installer_kind_marker[] = "__TARVO_INSTALLER_KIND__:UNK";
}
