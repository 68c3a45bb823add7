#include "library_state.h"

LibraryState libraryState;
