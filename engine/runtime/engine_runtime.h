// The engine of a program: what every program that uses the engine sets up
// at its start and takes down at its end.
//
// InitializeEngine registers the real engines in the process-wide registry
// of database objects (engine/session/database_registry.h): the memory
// database "MEMORY" and the temporary database "TEMP" (engine/memtemp), made
// now and kept until the end, and the disk engine as the factory of file
// databases (engine/disk); and it installs the SQL layer's expression parser
// as the cursors' parser of filter texts, Locate and record tests and as the
// parser of expression default values. The
// session layer links none of them: this layer, above them all, puts them
// together.
//
// Nothing here runs during static initialisation: a program calls
// InitializeEngine (or makes a TQVTEngineRuntime) from main, after every
// static object it relies on exists, and FinalizeEngine (the runtime's
// destructor) frees every database object before main returns, while the
// engine's own process-wide objects (memory manager, settings) still live.
//
// Thread safety: both take the registry's lock; call them from one thread
// while no session is in use, as at program start and end.
#pragma once

namespace qvt {

// Registers "MEMORY", "TEMP" and the disk file database factory and installs
// the expression parsers. Calling it again keeps the permanent objects that
// exist (and what their sessions hold) and registers the same factories.
void InitializeEngine();
// Frees every database object still registered (file databases first, then
// "TEMP" and "MEMORY"), forgets the factories and uninstalls the expression
// parsers. REQUIRES: no session is connected any more.
void FinalizeEngine();
// Whether InitializeEngine ran and FinalizeEngine has not since.
bool EngineInitialized();

// Holds the engine for the life of a program's main.
class TQVTEngineRuntime {
 public:
  TQVTEngineRuntime() { InitializeEngine(); }
  ~TQVTEngineRuntime() { FinalizeEngine(); }
  TQVTEngineRuntime(const TQVTEngineRuntime&) = delete;
  TQVTEngineRuntime& operator=(const TQVTEngineRuntime&) = delete;
};

}  // namespace qvt
