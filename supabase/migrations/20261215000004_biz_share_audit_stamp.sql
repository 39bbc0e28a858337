-- The scoreboard ranks members by their share-audit rows, so a member's row records who made
-- it and when as the backend sees it: the signed-in caller and the time of the insert, whatever
-- the request carried. Server-side producers (the service role) write their own values.
create or replace function biz_private.stamp_share_audit() returns trigger
language plpgsql set search_path = '' as $$
begin
  if auth.uid() is not null then
    new.actor_user_id := auth.uid();
    new.created_at := now();
  end if;
  return new;
end
$$;
create trigger biz_share_audit_stamp before insert on public.biz_share_audit
  for each row execute function biz_private.stamp_share_audit();
