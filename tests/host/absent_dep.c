/* The DLL needs_absent.plg imports, kept where no loader looks. */
__declspec(dllexport) int absent_dep_value(void) { return 3; }
