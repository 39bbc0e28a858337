-- Invitations. An owner invitation is the owners' alone: admins neither read its token (which
-- makes an owner of whoever holds it), nor create nor revoke one. The bookkeeping of a new
-- invitation is the backend's: who sent it, when, that it is not accepted yet, and a lifetime
-- of at most seven days, whatever the request carried.

drop policy biz_invites_admin on public.biz_invites;
create policy biz_invites_admin on public.biz_invites
  for all to authenticated
  using (biz_private.is_admin(org_id) and (role <> 'owner' or biz_private.is_owner(org_id)))
  with check (biz_private.is_admin(org_id) and (role <> 'owner' or biz_private.is_owner(org_id)));

-- Requests without a user (the service role, the database owner) write their own values.
create or replace function biz_private.stamp_invite() returns trigger
language plpgsql set search_path = '' as $$
begin
  if auth.uid() is not null then
    new.invited_by := auth.uid();
    new.created_at := now();
    new.accepted_at := null;
    new.expires_at := least(coalesce(new.expires_at, now() + interval '7 days'), now() + interval '7 days');
  end if;
  return new;
end
$$;
create trigger biz_invites_stamp before insert on public.biz_invites
  for each row execute function biz_private.stamp_invite();

-- Accepts the invitation that carries p_token for the signed-in caller, whose confirmed e-mail
-- address must be the invited one: the token alone (a forwarded link) makes nobody a member.
-- The caller becomes a member of the organisation in the invited role; someone who already has
-- a membership there, active or ended, keeps it as it is (an ended one comes back only through
-- reactivation, which checks seats and lifts bans).
create or replace function public.biz_accept_invite(p_token text)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_user uuid := auth.uid();
  v_email text;
  v_confirmed timestamptz;
  v_invite public.biz_invites;
begin
  if v_user is null then
    raise exception 'Sign in to accept an invitation' using errcode = 'PT401';
  end if;
  -- Locked, so that one invitation is accepted once however many requests carry it.
  select * into v_invite from public.biz_invites i where i.token = btrim(coalesce(p_token, '')) for update;
  if not found then
    raise exception 'Invitation not found' using errcode = 'PT404';
  end if;
  select u.email, u.email_confirmed_at into v_email, v_confirmed from auth.users u where u.id = v_user;
  if v_email is null or lower(v_email) <> lower(btrim(v_invite.email)) then
    raise exception 'This invitation is for another address' using errcode = 'PT403';
  end if;
  if v_confirmed is null then
    raise exception 'Confirm your e-mail address first' using errcode = 'PT403';
  end if;
  if v_invite.accepted_at is not null then
    raise exception 'This invitation was already accepted' using errcode = 'PT409';
  end if;
  if v_invite.expires_at <= now() then
    raise exception 'This invitation has expired' using errcode = 'PT409';
  end if;
  if exists (select 1 from public.biz_memberships m where m.org_id = v_invite.org_id and m.user_id = v_user) then
    raise exception 'Already a member of this organisation' using errcode = 'PT409';
  end if;

  insert into public.biz_memberships (org_id, user_id, role, status)
  values (v_invite.org_id, v_user, v_invite.role, 'active');
  update public.biz_invites set accepted_at = now() where id = v_invite.id;
  return jsonb_build_object('org_id', v_invite.org_id, 'user_id', v_user, 'role', v_invite.role,
                            'status', 'active');
end
$$;
revoke all on function public.biz_accept_invite(text) from public, anon;
grant execute on function public.biz_accept_invite(text) to authenticated, service_role;
