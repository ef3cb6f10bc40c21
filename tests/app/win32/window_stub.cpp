// A stand-in for the window library in the Windows tests: the entry the program calls, and nothing else.
extern "C" __declspec(dllexport) int varnholt_run_window(int, char**)
{
    return 42;
}
