// Screens under test wait for their backend's answers; on a busy machine (CI on two cores,
// a parallel build) the first render of a file can take longer than Testing Library's 1 s.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
