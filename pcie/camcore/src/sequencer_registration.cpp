// Stand-in for the sequencer's registration when its library is not linked in.
#include "camcore/sequencer_ctrl_manager.h"

__attribute__((weak)) int SEQM_RegisterSequencerCtrlManager() { return 0; }
