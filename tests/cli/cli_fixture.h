// The CLI fixture moved to the shared test support; this name stays for
// tests written against it.
#ifndef FLOWFORGE_TESTS_CLI_FIXTURE_H
#define FLOWFORGE_TESTS_CLI_FIXTURE_H

#include "../support/test_support.h"

#endif  // FLOWFORGE_TESTS_CLI_FIXTURE_H
