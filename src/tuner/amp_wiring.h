#pragma once
// Connects the tuner and the amplifier link both ways: the link takes the tune-value
// lock around its send of the tune word, the tuner raises and clears errors in the
// amplifier's error list and switches its protection. main calls it once after
// RegisterTuner; the labels and the working-screen redraw belong to the screen.
void ConnectTunerAndAmp();
