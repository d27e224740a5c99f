import { hasCommand } from "./available";
import type { Backend } from "./commands";
import { invoke } from "./index";

// The live backend as the flows see it.
export const liveBackend: Backend = { invoke, has: hasCommand };
