// Removes a single file or empty folder directly by its path.
fs::remove(generated);
