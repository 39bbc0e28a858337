// A DLL that the test app library depends on, deployed beside it as the app's own
// dependencies are (QCoro, the credential store, libxlsxwriter).
extern "C" __declspec(dllexport) int kestrin_test_dependency_value()
{
    return 42;
}
