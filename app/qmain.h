#pragma once

// The application's start-up function: builds every long-lived object, wires
// them together, runs the event loop and returns its exit code.
int qMain(int argc, char** argv);
