#pragma once
// The optional .env file: KEY=VALUE lines applied to the process environment at start-up.

namespace qm {

// Applies the first .env found from the working directory upward; variables already set keep
// their values. Silent on every failure, but a file that another user owns or that group or others
// can write is skipped with a warning.
void load_env_file();

}  // namespace qm
