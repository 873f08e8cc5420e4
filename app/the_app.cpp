// The one application object of the Sendwick executable.
#include "app/score_sender_app.h"

CScoreSenderApp theApp;
