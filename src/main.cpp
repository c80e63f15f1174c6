#include "bv_version.hpp"
#include <cstdio>
int main() { std::printf("Brimvale %s\n", bv::Version); }
