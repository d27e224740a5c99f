// Screens under test wait for their backend's answers; on a busy machine (CI on two cores,
// a parallel build) the first render of a file can take several seconds, far past Testing
// Library's 1 s; a wait that passes returns as soon as it does.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 15_000 });
