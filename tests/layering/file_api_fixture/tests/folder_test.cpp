// Deletes a whole tree by path, where fs::remove would refuse a non-empty folder.
fs::remove_all(root);
