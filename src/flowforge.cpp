#include "flowforge.h"

int main() { return 0; }
