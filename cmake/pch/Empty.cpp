// Nothing: the object library that holds a compiled header set needs one source.
