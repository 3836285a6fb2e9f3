#pragma once

/*
    The five settings into and out of a processor, as a host moves them: each value
    normalised and handed to the parameter object, which puts it on the parameter's grid
    and tells its listeners. The one way the tools, the benchmarks and the tests set up a
    processor.
*/

#include "Parameters.h"

class TransientShaperProcessor;

/** Sets one parameter (by ID) to a plain value, the way a host does. */
void setParameter (TransientShaperProcessor& processor, const char* id, float plainValue);

/** Sets all five parameters, in the order hosts list them. */
void applySettings (TransientShaperProcessor& processor, const Settings& settings);

/** The five settings as the parameters hold them now. */
Settings readSettings (const TransientShaperProcessor& processor);
