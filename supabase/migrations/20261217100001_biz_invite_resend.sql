-- Resending an invitation: one that waits to be accepted (neither accepted nor expired: those
-- are history, as for revoking) gets a new token and a fresh seven days, so that the old link
-- stops working at once: a link that went astray is replaced, not joined by a second one. The
-- same people may do this as may revoke it: owners and admins of the organisation, and for an
-- owner invitation the owners alone; admins do not even see one, so they get the answer for an
-- invitation that is not there.
create or replace function public.biz_resend_invite(p_org uuid, p_invite uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_invite public.biz_invites;
  v_token text := encode(extensions.gen_random_bytes(16), 'hex');
  v_expires timestamptz := now() + interval '7 days';
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin required' using errcode = 'PT403';
  end if;
  -- Locked, so that an acceptance at the same moment either comes first or meets the new token.
  select * into v_invite from public.biz_invites i where i.id = p_invite and i.org_id = p_org for update;
  if not found or (v_invite.role = 'owner' and not biz_private.is_owner(p_org)) then
    raise exception 'Invitation not found' using errcode = 'PT404';
  end if;
  if v_invite.accepted_at is not null then
    raise exception 'This invitation was already accepted' using errcode = 'PT409';
  end if;
  if v_invite.expires_at <= now() then
    raise exception 'This invitation has expired' using errcode = 'PT409';
  end if;

  update public.biz_invites set token = v_token, expires_at = v_expires where id = v_invite.id;
  return jsonb_build_object('id', v_invite.id, 'email', v_invite.email, 'role', v_invite.role,
                            'token', v_token, 'expires_at', v_expires);
end
$$;
revoke all on function public.biz_resend_invite(uuid, uuid) from public, anon;
grant execute on function public.biz_resend_invite(uuid, uuid) to authenticated, service_role;
