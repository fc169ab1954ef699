// tests/unit/intake/image_fixtures.cpp: the files suite's image fixtures (made at test time), compiled into
// this suite too rather than copied.
#include "../files/fixtures.cpp"  // NOLINT(bugprone-suspicious-include)
