// Opens a file directly through a standard stream, which by default records failure in its state
// instead of throwing.
std::ifstream in(path);
