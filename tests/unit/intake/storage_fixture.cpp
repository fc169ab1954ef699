// tests/unit/intake/storage_fixture.cpp: the storage suite's per-test database (SQLite file, or MySQL with
// its own table prefix), compiled into this suite too rather than copied.
#include "../storage/db_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
