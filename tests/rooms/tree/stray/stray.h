#pragma once
// Fault: a folder of sources that no room declares.
