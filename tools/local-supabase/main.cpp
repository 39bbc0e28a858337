#include <cstdio>

int main()
{
    std::fprintf(stderr, "local-supabase: not built yet\n");
    return 2;
}
