/*
 * Gives the virtual destructor its out-of-line definition, so deletes through Obj work.
 */
#include "base_class/Obj.h"

Obj::~Obj() = default;
