// biz-terminate-member: ends a member's access to an organisation at once.
//
// Request: POST with the caller's access token and the JSON body
//   { "org_id": "<organisation id>", "user_id": "<member's user id>", "email": "<member's e-mail>" }
// This function establishes who is calling (a signed-in user whose session is still alive) and
// hands the rest to the SQL function public.biz_terminate_member, which only the service role
// may execute and which holds every rule: the caller must be an active owner or admin of
// org_id, nobody can terminate themself, only an owner can terminate an owner, an organisation
// keeps its last owner, and a membership is terminated once ("Member already terminated").
// The membership becomes "disabled"; when the member has no other active membership their
// sign-in is refused and all their sessions end (revoking their refresh tokens).
//
// A request may carry the header "X-Request-Key" (a UUID the client chose for the user's action,
// sent again when it resends the request after a lost answer): a key seen in the last day gets
// its first call's answer instead of "Member already terminated".
//
// Answers 200 with a small JSON object, or a 4xx with {"error": "..."}.
import { createClient } from "npm:@supabase/supabase-js@2.120.0";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function json(status: number, body: Record<string, unknown>): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

// PostgreSQL error codes of the SQL function, mapped as PostgREST maps them.
function statusOf(code: string | undefined): number {
  if (code && /^PT\d{3}$/.test(code)) return Number(code.slice(2));
  if (code === "42501") return 403;
  if (code === "22P02") return 400;
  return 500;
}

Deno.serve(async (request: Request): Promise<Response> => {
  if (request.method !== "POST") return json(405, { error: "Method not allowed" });

  const url = Deno.env.get("SUPABASE_URL");
  const serviceKey = Deno.env.get("SUPABASE_SERVICE_ROLE_KEY");
  if (!url || !serviceKey) return json(500, { error: "Function is not configured" });

  const authorization = request.headers.get("Authorization") ?? "";
  const token = authorization.replace(/^Bearer\s+/i, "");
  if (!token || token === authorization) return json(401, { error: "A signed-in user is required" });

  const admin = createClient(url, serviceKey, {
    auth: { persistSession: false, autoRefreshToken: false },
  });

  // The caller: a user whose session is still alive (this asks the auth service, so a token of a
  // signed-out or terminated session is refused even before it expires).
  const { data: caller, error: callerError } = await admin.auth.getUser(token);
  if (callerError || !caller?.user) return json(401, { error: "Session expired or revoked" });

  let body: unknown;
  try {
    body = await request.json();
  } catch {
    return json(400, { error: "Body must be a JSON object" });
  }
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    return json(400, { error: "Body must be a JSON object" });
  }
  const { org_id: orgId, user_id: userId, email } = body as Record<string, unknown>;
  if (typeof orgId !== "string" || typeof userId !== "string" || !UUID.test(orgId) || !UUID.test(userId)) {
    return json(400, { error: "org_id and user_id are required" });
  }

  const requestKey = request.headers.get("X-Request-Key");
  if (requestKey !== null && !UUID.test(requestKey)) {
    return json(400, { error: "X-Request-Key must be a UUID" });
  }
  const args: Record<string, string> = { p_org: orgId, p_user: userId, p_actor: caller.user.id };
  if (requestKey !== null) args.p_request_key = requestKey;
  const { data, error } = await admin.rpc("biz_terminate_member", args);
  if (error) return json(statusOf(error.code), { error: error.message, code: error.code });

  const answer: Record<string, unknown> = { ...(data as Record<string, unknown>), ok: true };
  if (typeof email === "string" && email) answer.email = email;
  return json(200, answer);
});
