-- When a kiosk was last programmed, stamped by the backend's clock. Sessions cannot write the
-- column (it is not among the columns granted for update); programming a kiosk (writing what it
-- shows with the status "programmed") sets it, whoever programs it.
alter table public.biz_kiosks add column programmed_at timestamptz;

create or replace function biz_private.stamp_kiosk_programmed() returns trigger
language plpgsql set search_path = '' as $$
begin
  if new.status = 'programmed' then
    new.programmed_at := now();
  end if;
  return new;
end
$$;
-- "of" these columns: the trigger runs when an update names them, even with unchanged values,
-- so programming a kiosk again with the same configuration stamps it again.
create trigger biz_kiosks_stamp_programmed
  before update of playlist_json, programmed_template_id, programmed_event_id on public.biz_kiosks
  for each row execute function biz_private.stamp_kiosk_programmed();

-- A kiosk that changes hands was never programmed by its new holder.
create or replace function biz_private.clear_programming_on_new_holder() returns trigger
language plpgsql set search_path = '' as $$
begin
  if new.org_id is distinct from old.org_id then
    new.programmed_template_id := null;
    new.programmed_event_id := null;
    new.programmed_at := null;
  end if;
  return new;
end
$$;
