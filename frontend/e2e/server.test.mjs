import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server;

before(async () => {
  ({ server } = await world.ready);
});

test("the stand-in answers both origins and its codes are readable from its control face", async () => {
  const health = await (await fetch(server.api + "/health")).json();
  assert.equal(health.config.xero, true);
  const flow = await (await fetch(server.identity + "/self-service/registration/api")).json();
  const reg = await fetch(`${server.identity}/self-service/registration?flow=${flow.id}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ method: "password", traits: { email: "e2e@user.test" }, password: "password1" }),
  });
  assert.equal(reg.status, 200);
  assert.match(await server.lastCode("e2e@user.test"), /^\d{6}$/);
  assert.equal((await fetch(server.api + "/v1/me")).status, 401);
});
