// A stand-in for data\app.so: a library that needs the DLL beside it.
extern "C" __declspec(dllimport) int kestrin_test_dependency_value();

extern "C" __declspec(dllexport) int kestrin_test_app_value()
{
    return kestrin_test_dependency_value() + 1;
}
