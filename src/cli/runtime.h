// What the runtime settles at start-up and keeps fixed for the run.
#pragma once

/// Sets up the platform (and with it the lead-byte set), then reads the
/// date settings and the program path.
void StartRuntime();
