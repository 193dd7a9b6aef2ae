// Left empty: standard-output lines are written by VQ::writeLine
// (vqerrors/writeline.hxx). This file goes once the build list drops it.
