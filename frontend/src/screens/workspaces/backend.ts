import { hasCommand } from "../../bridge/available";
import type { Backend } from "../../bridge/commands";
import { invoke } from "../../bridge/index";

// The live backend as the flows see it.
export const liveBackend: Backend = { invoke, has: hasCommand };
